#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "net/Endpoint.h"

namespace net {

// One datagram as it arrived. The bytes are valid only during the call that hands it over.
struct Arrival {
    Endpoint listen;  // what the receiving socket is bound to
    Endpoint source;
    // Where the datagram was addressed: the socket's own address, or on 0.0.0.0 the local
    // address the sender chose, and the socket's port.
    Endpoint destination;
    std::int64_t time_ns = 0;  // when the system received it, on the real-time clock
    std::string_view bytes;
};

// One bound UDP socket, read a batch of datagrams per system call (recvmmsg), each with the
// kernel's receive time and the address it was sent to. Never waits: whoever owns it waits for
// its descriptor (poll, an event loop) and then reads. Its receive buffer is asked for 32 MiB,
// room for bursts while its reader is busy. Holds room for one batch of the largest datagrams,
// of which only the pages datagrams fill become resident. Plain data, used from one thread.
class BatchReceiver {
public:
    using Receive = std::function<void(const Arrival& arrival)>;

    // A socket bound to `endpoint`, or why there is none, in one line. A multicast address is
    // joined as a group on the interface with address `interface` (0: the one the system routes
    // the group to).
    static std::variant<std::unique_ptr<BatchReceiver>, std::string> open(
        Endpoint endpoint, std::uint32_t interface = 0);
    BatchReceiver(const BatchReceiver&) = delete;
    BatchReceiver& operator=(const BatchReceiver&) = delete;
    ~BatchReceiver();

    int fd() const { return _fd; }
    Endpoint endpoint() const { return _endpoint; }

    // Hands the datagrams waiting in the socket to `receive`, at most `limit` (so that a flood
    // on one socket cannot hold up its reader's other work), and `batch_done` (if given) after
    // the datagrams of each system call. How many.
    std::size_t read(std::size_t limit, const Receive& receive,
                     const std::function<void()>& batch_done = {});

    // Datagrams per recvmmsg call.
    static constexpr std::size_t call_batch = 32;

private:
    struct Batch;

    BatchReceiver(int fd, Endpoint endpoint);
    void _deliver(msghdr& message, std::size_t size, const Receive& receive) const;

    int _fd;
    Endpoint _endpoint;
    std::unique_ptr<Batch> _batch;
};

}  // namespace net
