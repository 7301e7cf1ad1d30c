#pragma once

#include <QObject>

#include <netinet/in.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/OptionValues.h"

class QSocketNotifier;

// One bound UDP socket read from the event loop. Each datagram goes to the callback with
// the listener's own "ADDR:PORT", its source's, and the time the system received it, in
// seconds.
class UdpListener : public QObject {
    Q_OBJECT
public:
    using Receive = std::function<void(const std::string& listen, std::string_view bytes,
                                       const std::string& source, double time)>;

    // A listener bound to `endpoint` (numeric IPv4 address), or why there is none. A
    // multicast address is joined as a group on the interface with address `interface`
    // (INADDR_ANY: the one the system routes the group to).
    static std::variant<std::unique_ptr<UdpListener>, std::string> open(
        const Endpoint& endpoint, Receive receive, in_addr interface = in_addr{INADDR_ANY});
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;
    ~UdpListener() override;

    // Now, on the clock of the times handed to the callback.
    static double clock_seconds();

    // Hands every datagram waiting in the socket to the callback now.
    void drain();

    const std::string& name() const { return _name; }

private:
    UdpListener(int fd, std::string name, Receive receive);

    // Reads at most `limit` datagrams, so that a flood on one socket cannot hold up the
    // event loop and the reports.
    void _read(std::size_t limit);

    int _fd;
    std::string _name;
    Receive _receive;
    std::vector<char> _buffer;
    QSocketNotifier* _notifier;
};
