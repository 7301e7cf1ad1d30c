#include "common/UdpListener.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/Clock.h"

namespace tools {

namespace {

// Room for bursts while a report is written: 32 MiB holds a second of a flood of 20,000
// datagrams of average size.
constexpr int receive_buffer_bytes = 32 << 20;
constexpr std::size_t max_datagram = 65536;
constexpr std::size_t read_batch = 256;
// Room for what comes with each datagram: its receive time and the address it was sent to.
constexpr std::size_t control_bytes = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(in_pktinfo));

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * nanoseconds_per_second + time.tv_nsec;
}

// Joins the multicast group `group` on the interface with address `interface` (any: the
// system's choice), or says why not.
std::optional<std::string> join_group(int fd, in_addr group, in_addr interface) {
    ip_mreq membership{};
    membership.imr_multiaddr = group;
    membership.imr_interface = interface;
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<UdpListener>, std::string> UdpListener::open(net::Endpoint endpoint,
                                                                          Receive receive,
                                                                          std::uint32_t interface) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "cannot listen on " + endpoint.text() + ": " + std::strerror(errno);
    }
    if (endpoint.is_multicast()) {
        // Other receivers of the group on this machine may listen on the same port.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    const sockaddr_in bound = endpoint.socket_address();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return "cannot listen on " + endpoint.text() + ": " + reason;
    }
    if (endpoint.is_multicast()) {
        in_addr group{};
        group.s_addr = htonl(endpoint.address);
        in_addr on{};
        on.s_addr = htonl(interface);
        if (const auto reason = join_group(fd, group, on)) {
            ::close(fd);
            return "cannot join " + endpoint.text() + ": " + *reason;
        }
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Past the system's limit for other users only with the right to (CAP_NET_ADMIN).
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes,
                     sizeof receive_buffer_bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
    return std::unique_ptr<UdpListener>(new UdpListener(fd, endpoint, std::move(receive)));
}

UdpListener::UdpListener(int fd, net::Endpoint endpoint, Receive receive)
    : _fd(fd),
      _endpoint(endpoint),
      _receive(std::move(receive)),
      _buffer(max_datagram),
      _notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(_notifier, &QSocketNotifier::activated, this, [this] { _read(read_batch); });
}

UdpListener::~UdpListener() {
    delete _notifier;
    ::close(_fd);
}

void UdpListener::drain() { _read(std::numeric_limits<std::size_t>::max()); }

void UdpListener::_read(std::size_t limit) {
    for (std::size_t count = 0; count < limit; ++count) {
        sockaddr_in source{};
        iovec data{_buffer.data(), _buffer.size()};
        alignas(cmsghdr) char control[control_bytes];
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(_fd, &message, 0);
        if (size < 0) {
            return;  // nothing more waiting, or an error the next datagram will not have
        }
        // The kernel's receive time, so that a late read does not bunch the intervals up.
        std::int64_t received_ns = realtime_ns();
        net::Endpoint destination = _endpoint;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec received{};
                std::memcpy(&received, CMSG_DATA(header), sizeof received);
                received_ns = nanoseconds(received);
            } else if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo packet{};
                std::memcpy(&packet, CMSG_DATA(header), sizeof packet);
                destination.address = ntohl(packet.ipi_addr.s_addr);
            }
        }
        _receive(Arrival{_endpoint, net::Endpoint::of(source), destination, received_ns,
                         std::string_view(_buffer.data(), static_cast<std::size_t>(size))});
    }
}

}  // namespace tools
