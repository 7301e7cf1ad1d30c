/*
 * Sends each datagram with one sendto call on its own socket, asking the Destination for the
 * address beforehand and telling it the outcome afterwards.
 */
#include "net/SocketDestination.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace net {

SocketDestination::SocketDestination(std::string address_text, int port,
                                     AddressResolver::Lookup lookup)
    : _destination(std::move(address_text), port, std::move(lookup)) {}

SocketDestination::Socket::Socket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd < 0) {
        // Thrown before _destination is constructed, since _socket is declared first, so no lookup
        // starts without a socket.
        throw std::system_error(errno, std::generic_category(), "socket");
    }
}

SocketDestination::Socket::~Socket() { ::close(fd); }

bool SocketDestination::send(std::string_view datagram) {
    const std::optional<sockaddr_in> address = _destination.address();
    // MSG_DONTWAIT keeps a full buffer from stalling the caller's schedule.
    const bool taken =
        address &&
        ::sendto(_socket.fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&*address),
                 sizeof *address) == static_cast<ssize_t>(datagram.size());
    // Reached without a system call when there is no address, which counts as failed. An empty
    // datagram counts as taken when sendto returns 0.
    _destination.count(taken);
    return taken;
}

}  // namespace net
