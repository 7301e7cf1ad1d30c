/*
 * Sends datagrams one at a time from a socket opened at construction, taking the address anew for
 * each and counting the result before returning it.
 */
#include "net/UdpDestination.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace net {

UdpDestination::UdpDestination(std::string address_text, int port, AddressResolver::Lookup lookup)
    : _target(std::move(address_text), port, std::move(lookup)) {}

UdpDestination::Socket::Socket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd < 0) {
        // A throw here means the destructor never runs, so close() is not called on the negative
        // descriptor.
        throw std::system_error(errno, std::generic_category(), "socket");
    }
}

UdpDestination::Socket::~Socket() { ::close(fd); }

bool UdpDestination::send(std::string_view datagram) {
    const std::optional<sockaddr_in> address = _target.address();
    // MSG_DONTWAIT keeps a full buffer from stalling the caller's schedule.
    const bool taken =
        address &&
        ::sendto(_socket.fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&*address),
                 sizeof *address) == static_cast<ssize_t>(datagram.size());
    // Both outcomes are counted, exactly once per call; an error from sendto is -1, which never
    // equals the datagram's size.
    _target.count(taken);
    return taken;
}

}  // namespace net
