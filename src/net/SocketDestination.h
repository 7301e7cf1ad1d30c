#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/Destination.h"

namespace net {

// One UDP destination with a socket of its own, as each row of the window has. It sends
// whole datagrams and never blocks
// its caller: a send that cannot go out now (no address known yet, port 0 or out of range,
// a full buffer, an unreachable network) loses that datagram and nothing else, and is
// counted as failed.
//
// Construction makes the socket (std::system_error if the system has none to give) and
// starts a host name's lookup (Destination). One thread sends; the counts may be read from any.
class SocketDestination {
public:
    SocketDestination(std::string address_text, int port,
                      AddressResolver::Lookup lookup = AddressResolver::system_lookup);
    SocketDestination(const SocketDestination&) = delete;
    SocketDestination& operator=(const SocketDestination&) = delete;

    // Sends `datagram` now; true if the system took it.
    bool send(std::string_view datagram);

    // Starts a refresh of a host name's address when the cached one has aged, so that a
    // changed record is followed; the sends themselves never wait for it.
    void refresh_address() { _destination.address(); }

    // Datagrams the system has taken so far, and those it has not.
    std::uint64_t sent() const { return _destination.sent(); }
    std::uint64_t failed() const { return _destination.failed(); }

private:
    // Closes the socket however the destination goes, a failed construction included.
    struct Socket {
        int fd;
        Socket();
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        ~Socket();
    };

    Socket _socket;
    Destination _destination;
};

}  // namespace net
