#pragma once

#include <QObject>

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/Datagram.h"
#include "common/OptionValues.h"

class QSocketNotifier;
struct sockaddr_in;

namespace tools::monitor {

// One bound UDP socket read from the event loop. Each datagram goes to the callback as an
// Arrival, which is valid only during the call.
class UdpListener : public QObject {
    Q_OBJECT
public:
    struct Arrival {
        std::string_view listen_name;  // the listener's own "ADDR:PORT"
        std::string_view source_name;  // the sender's "ADDR:PORT"
        capture::Endpoint source;
        // Where the datagram was addressed: the listener's own address, or on 0.0.0.0 the
        // local address the sender chose, and the listener's port.
        capture::Endpoint destination;
        std::int64_t time_ns;  // when the system received it, on clock_seconds()'s clock
        std::string_view bytes;
    };
    using Receive = std::function<void(const Arrival& arrival)>;

    // A listener bound to `endpoint` (numeric IPv4 address), or why there is none. A
    // multicast address is joined as a group on the interface with address `interface`
    // (INADDR_ANY: the one the system routes the group to).
    static std::variant<std::unique_ptr<UdpListener>, std::string> open(
        const tools::Endpoint& endpoint, Receive receive, in_addr interface = in_addr{INADDR_ANY});
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;
    ~UdpListener() override;

    // Now, on the clock of the times handed to the callback.
    static double clock_seconds();

    // Hands every datagram waiting in the socket to the callback now.
    void drain();

    const std::string& name() const { return _name; }

private:
    UdpListener(int fd, const sockaddr_in& bound, Receive receive);

    // Reads at most `limit` datagrams, so that a flood on one socket cannot hold up the
    // event loop and the reports.
    void _read(std::size_t limit);

    int _fd;
    capture::Endpoint _endpoint;
    std::string _name;
    Receive _receive;
    std::vector<char> _buffer;
    QSocketNotifier* _notifier;
};

}  // namespace tools::monitor
