#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tools::relay {

// The datagrams that go out together, sent from one socket in as few system calls as sendmmsg
// allows: add() each, send() them all, then taken() says of each whether the system took it
// whole. The bytes added must stay where they are until send() returns. Its vectors keep their
// room from batch to batch, so that sending allocates nothing once they have grown. Plain
// data, used from one thread.
class MultiSend {
public:
    // Empties it for the next batch.
    void clear() { _datagrams.clear(); }

    // Adds the next datagram; one without an address is not sent and not taken.
    void add(std::string_view bytes, std::optional<sockaddr_in> to);

    // Sends every datagram with an address without waiting: a full socket buffer loses a
    // datagram rather than stall the others.
    void send(int socket);

    // Whether the system took the datagram added `index`-th (from 0) whole.
    bool taken(std::size_t index) const { return _datagrams[index].taken; }
    // Where it went; only for one that has an address.
    const sockaddr_in& address(std::size_t index) const { return *_datagrams[index].to; }

private:
    struct Datagram {
        std::string_view bytes;
        std::optional<sockaddr_in> to;
        bool taken = false;
    };

    std::vector<Datagram> _datagrams;
    std::vector<iovec> _data;         // per datagram sent
    std::vector<mmsghdr> _headers;    // per datagram sent
    std::vector<std::size_t> _index;  // of each datagram sent among those added
};

}  // namespace tools::relay
