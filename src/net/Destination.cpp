/*
 * Pairs the resolver's current answer with a fixed port to give the address for the next datagram,
 * and remembers whether there ever was one.
 */
#include "net/Destination.h"

#include <arpa/inet.h>

#include <utility>

namespace net {

Destination::Destination(std::string address_text, int port, AddressResolver::Lookup lookup)
    : _resolver(std::move(address_text), std::move(lookup)), _port(port) {
    // The answer is dropped: this call is only there to start the lookup.
    _resolver.address();
}

std::optional<sockaddr_in> Destination::address() {
    const std::optional<in_addr> address = _resolver.address();
    // Checked before the cast to 16 bits below, which would turn 65537 into port 1.
    if (!address || _port < 0 || _port > 65535) {
        return std::nullopt;
    }
    // Relaxed, and written once: this is on every datagram's way out.
    if (!_ever_resolved.load(std::memory_order_relaxed)) {
        _ever_resolved.store(true, std::memory_order_relaxed);
    }
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(static_cast<std::uint16_t>(_port));
    socket_address.sin_addr = *address;
    return socket_address;
}

}  // namespace net
