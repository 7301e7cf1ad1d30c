#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "net/Endpoint.h"

namespace net {

// One datagram on its way out, and what became of it.
struct OutDatagram {
    std::string_view bytes;         // must stay where it is until it is sent
    std::optional<sockaddr_in> to;  // none: not sent, and not taken
    bool taken = false;             // whether the system took it whole
    std::int64_t sent_ns = 0;       // when the call that carried it began
};

// Where a run's datagrams go out: a UDP socket, or a capture file on a virtual clock. Sends a
// batch in order and says of each datagram whether it was taken and when it went. Used from
// one thread.
class Transport {
public:
    virtual ~Transport() = default;
    virtual void send(std::span<OutDatagram> datagrams) = 0;
    // The address the datagrams leave from.
    virtual Endpoint local() const = 0;
};

// Datagrams that go out together from one UDP socket, in as few sendmmsg calls as the system
// allows (UIO_MAXIOV messages each). A datagram the system refuses is skipped and counted, and
// the next call starts after it, so one refusal costs that datagram and nothing else; a full
// socket buffer refuses rather than blocks. Each datagram's time is when the call that carried
// it began on CLOCK_MONOTONIC, or for one that no call carried, when send() began.
//
// Its vectors keep their room from batch to batch, so that sending allocates nothing once
// they have grown. Plain data, used from one thread.
class BatchSender {
public:
    void send(int socket, std::span<OutDatagram> datagrams);

    // Datagrams the system refused since construction.
    std::uint64_t refused() const { return _refused; }

private:
    std::vector<iovec> _data;         // per datagram with an address
    std::vector<mmsghdr> _headers;    // per datagram with an address
    std::vector<std::size_t> _index;  // of each header's datagram
    std::uint64_t _refused = 0;
};

// A UDP socket of its own that datagrams go out from, bound at once to a port the system
// picks, so that every datagram of a run leaves from one address and port that is known from
// the start (for recordings, and to tell one's own datagrams when they come back). Multicast
// datagrams go out with `multicast_ttl`. Construction throws std::system_error when the system
// has no socket to give. Used from one thread.
class SendSocket final : public Transport {
public:
    explicit SendSocket(int multicast_ttl = 1);
    SendSocket(const SendSocket&) = delete;
    SendSocket& operator=(const SendSocket&) = delete;
    ~SendSocket() override;

    void send(std::span<OutDatagram> datagrams) override { _sender.send(_fd, datagrams); }
    // 0.0.0.0 and the port the socket is bound to.
    Endpoint local() const override { return _local; }

private:
    int _fd;
    Endpoint _local;
    BatchSender _sender;
};

}  // namespace net
