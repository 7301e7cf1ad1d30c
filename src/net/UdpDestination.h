#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/AddressResolver.h"

// One UDP destination: a socket of its own and the operator's address text and port. It
// sends whole datagrams and never blocks its caller: a send that cannot go out now (no
// address known yet, port 0 or out of range, a full buffer, an unreachable network) loses
// that datagram and nothing else, and is counted as failed.
//
// Construction makes the socket (std::system_error if the system has none to give) and
// starts a host name's lookup at once, off the caller's thread, so the address is known by
// the time the first datagram falls due. One thread sends; the counts may be read from any.
class UdpDestination {
public:
    UdpDestination(std::string address_text, int port,
                   AddressResolver::Lookup lookup = AddressResolver::system_lookup);
    UdpDestination(const UdpDestination&) = delete;
    UdpDestination& operator=(const UdpDestination&) = delete;

    // Sends `datagram` now; true if the system took it.
    bool send(std::string_view datagram);

    // Starts a refresh of a host name's address when the cached one has aged, so that a
    // changed record is followed; the sends themselves never wait for it.
    void refresh_address() { _resolver.address(); }

    // Datagrams the system has taken so far, and those it has not.
    std::uint64_t sent() const { return _sent; }
    std::uint64_t failed() const { return _failed; }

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
    AddressResolver _resolver;
    int _port;
    std::atomic<std::uint64_t> _sent{0};
    std::atomic<std::uint64_t> _failed{0};
};
