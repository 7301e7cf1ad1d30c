#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "net/AddressResolver.h"

namespace net {

// Where datagrams for one destination go, with no socket of its own: the operator's address
// text and port, resolved without ever blocking the sender (AddressResolver), and how many
// datagrams the system took or refused. Whoever sends owns the socket (the engine shares one
// among all its destinations; a SocketDestination has its own).
//
// Construction starts a host name's lookup at once, off the caller's thread, so the address
// is known by the time the first datagram falls due. One thread asks for the address and
// counts; the counts may be read from any.
class Destination {
public:
    Destination(std::string address_text, int port,
                AddressResolver::Lookup lookup = AddressResolver::system_lookup);
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // The socket address to send to now, or nothing while no address is known or the port
    // is outside 0-65535. For a host name a call after the cached answer has aged starts a
    // new lookup, so that a changed record is followed.
    std::optional<sockaddr_in> address();

    void count(bool taken) { ++(taken ? _sent : _failed); }

    // Datagrams the system has taken so far, and those it has not.
    std::uint64_t sent() const { return _sent; }
    std::uint64_t failed() const { return _failed; }
    // Whether address() has ever given an address: false while a host name never resolved.
    bool ever_resolved() const { return _ever_resolved.load(std::memory_order_relaxed); }

private:
    AddressResolver _resolver;
    int _port;
    std::atomic<std::uint64_t> _sent{0};
    std::atomic<std::uint64_t> _failed{0};
    std::atomic<bool> _ever_resolved{false};
};

}  // namespace net
