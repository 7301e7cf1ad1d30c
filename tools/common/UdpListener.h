#pragma once

#include <QObject>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/Endpoint.h"

class QSocketNotifier;

namespace tools {

// One bound UDP socket read from the event loop, a batch of datagrams per system call
// (recvmmsg). Each datagram goes to the callback as an Arrival, which is valid only during the
// call. Used from the thread that made it, which runs its event loop.
class UdpListener : public QObject {
    Q_OBJECT
public:
    struct Arrival {
        net::Endpoint listen;  // what the listener is bound to
        net::Endpoint source;
        // Where the datagram was addressed: the listener's own address, or on 0.0.0.0 the
        // local address the sender chose, and the listener's port.
        net::Endpoint destination;
        std::int64_t time_ns;  // when the system received it, on the real-time clock
        std::string_view bytes;
    };
    using Receive = std::function<void(const Arrival& arrival)>;

    // A listener bound to `endpoint`, or why there is none. A multicast address is joined as
    // a group on the interface with address `interface` (0: the one the system routes the
    // group to).
    static std::variant<std::unique_ptr<UdpListener>, std::string> open(
        net::Endpoint endpoint, Receive receive, std::uint32_t interface = 0);
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;
    ~UdpListener() override;

    // Hands every datagram waiting in the socket to the callback now.
    void drain();

    // Hands the datagrams waiting in the socket to the callback now, without waiting for any:
    // at most as many as the event loop reads when the socket becomes readable. How many.
    std::size_t read_waiting();

    net::Endpoint endpoint() const { return _endpoint; }

Q_SIGNALS:
    // After the datagrams of one read have gone to the callback, for a receiver that sends
    // on what a read gave together.
    void read_done();

private:
    struct Batch;

    UdpListener(int fd, net::Endpoint endpoint, Receive receive);

    // Reads at most `limit` datagrams, so that a flood on one socket cannot hold up the
    // event loop and the reports. How many.
    std::size_t _read(std::size_t limit);
    void _deliver(msghdr& message, std::size_t size);

    int _fd;
    net::Endpoint _endpoint;
    Receive _receive;
    std::unique_ptr<Batch> _batch;
    QSocketNotifier* _notifier;
};

}  // namespace tools
