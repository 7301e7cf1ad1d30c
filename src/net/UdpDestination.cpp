#include "net/UdpDestination.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

UdpDestination::UdpDestination(std::string address_text, int port, AddressResolver::Lookup lookup)
    : _resolver(std::move(address_text), std::move(lookup)), _port(port) {
    refresh_address();
}

UdpDestination::Socket::Socket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
}

UdpDestination::Socket::~Socket() { ::close(fd); }

bool UdpDestination::send(std::string_view datagram) {
    const std::optional<in_addr> address = _resolver.address();
    if (!address || _port < 0 || _port > 65535) {
        ++_failed;
        return false;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<std::uint16_t>(_port));
    destination.sin_addr = *address;
    // MSG_DONTWAIT keeps a full buffer from stalling the caller's schedule.
    const ssize_t sent =
        ::sendto(_socket.fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent != static_cast<ssize_t>(datagram.size())) {
        ++_failed;
        return false;
    }
    ++_sent;
    return true;
}
