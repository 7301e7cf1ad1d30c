/*
 * Opens a non-blocking UDP socket on a numeric IPv4 address, joins the group when that address is
 * multicast, and hands each datagram to a callback with its sender and receive time. A Qt socket
 * notifier starts the reads from the event loop, while `drain()` runs the same read loop on
 * demand. Both paths fill one shared buffer, so the bytes passed on last only until the next read.
 */
#include "UdpListener.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "net/AddressResolver.h"

namespace {

constexpr int receive_buffer_bytes = 4 << 20;  // room for bursts while a report is written
// Larger than the biggest UDP payload IPv4 can carry (65507 bytes), so no datagram is cut short.
constexpr std::size_t max_datagram = 65536;
// The notifier fires again while datagrams are still waiting, so stopping after a batch loses
// nothing: 600 waiting are read as 256, 256 and 88.
constexpr std::size_t read_batch = 256;

std::string address_text(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ':' + std::to_string(ntohs(address.sin_port));
}

// At present-day epoch values a double resolves about 0.24 microseconds, so the last nanosecond
// digits are rounded away.
double seconds(const timespec& time) { return double(time.tv_sec) + double(time.tv_nsec) / 1e9; }

// The clock of the kernel's receive timestamps.
timespec clock_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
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

std::variant<std::unique_ptr<UdpListener>, std::string> UdpListener::open(const Endpoint& endpoint,
                                                                          Receive receive,
                                                                          in_addr interface) {
    const std::optional<in_addr> address = AddressResolver::parse_numeric(endpoint.host);
    if (!address) {
        return "cannot listen on " + endpoint.text() +
               ": the address is not a numeric IPv4 address";
    }
    // Non-blocking is essential: `_read` stops only at its limit or when recvmsg fails, and a
    // blocking socket would stall the event loop once the queue was empty.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "cannot listen on " + endpoint.text() + ": " + std::strerror(errno);
    }
    const bool multicast = IN_MULTICAST(ntohl(address->s_addr));
    if (multicast) {
        // Other receivers of the group on this machine may listen on the same port.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(static_cast<std::uint16_t>(endpoint.port));
    bound.sin_addr = *address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return "cannot listen on " + endpoint.text() + ": " + reason;
    }
    if (multicast) {
        if (const auto reason = join_group(fd, *address, interface)) {
            ::close(fd);
            return "cannot join " + endpoint.text() + ": " + *reason;
        }
    }
    // Neither option is checked: without kernel timestamps `_read` falls back to its own clock
    // reading, and the system may grant a smaller buffer than asked for.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    return std::unique_ptr<UdpListener>(
        new UdpListener(fd, address_text(bound), std::move(receive)));
}

UdpListener::UdpListener(int fd, std::string name, Receive receive)
    : _fd(fd),
      _name(std::move(name)),
      _receive(std::move(receive)),
      _buffer(max_datagram),
      _notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(_notifier, &QSocketNotifier::activated, this, [this] { _read(read_batch); });
}

UdpListener::~UdpListener() {
    // The notifier must go before the descriptor it watches is closed. Deleting it here also
    // removes it from this object's children, so Qt does not delete it twice.
    delete _notifier;
    ::close(_fd);
}

double UdpListener::clock_seconds() { return seconds(clock_now()); }

void UdpListener::drain() { _read(std::numeric_limits<std::size_t>::max()); }

void UdpListener::_read(std::size_t limit) {
    for (std::size_t count = 0; count < limit; ++count) {
        // Built afresh on each pass because recvmsg overwrites the name and control lengths with
        // what it actually stored.
        sockaddr_in source{};
        iovec data{_buffer.data(), _buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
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
        timespec received = clock_now();
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                // Copied rather than cast, since CMSG_DATA is not guaranteed to be aligned for a
                // timespec.
                std::memcpy(&received, CMSG_DATA(header), sizeof received);
            }
        }
        // An empty datagram gives size 0 and is delivered as an empty view; only a negative size
        // ends the loop.
        _receive(_name, std::string_view(_buffer.data(), static_cast<std::size_t>(size)),
                 address_text(source), seconds(received));
    }
}
