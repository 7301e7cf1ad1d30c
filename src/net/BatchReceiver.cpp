#include "net/BatchReceiver.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "core/Clock.h"

namespace net {

namespace {

// Room for bursts while the reader is busy: 32 MiB holds a second of a flood of 20,000
// datagrams of average size.
constexpr int receive_buffer_bytes = 32 << 20;
constexpr std::size_t max_datagram = 65536;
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

// Room for one recvmmsg call: a buffer for the largest datagram, the sender's address and the
// control data of each. The buffers are left uninitialised, so that only the pages datagrams
// fill become resident.
struct BatchReceiver::Batch {
    struct alignas(cmsghdr) Control {
        char bytes[control_bytes];
    };

    Batch()
        : buffers(std::make_unique_for_overwrite<char[]>(call_batch * max_datagram)),
          headers(call_batch),
          data(call_batch),
          sources(call_batch),
          controls(call_batch) {
        for (std::size_t i = 0; i < call_batch; ++i) {
            data[i] = iovec{&buffers[i * max_datagram], max_datagram};
            headers[i].msg_hdr.msg_iov = &data[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &sources[i];
        }
    }

    // Before each call: the kernel writes back the lengths of what it filled in.
    void prepare(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            headers[i].msg_hdr.msg_namelen = sizeof sources[i];
            headers[i].msg_hdr.msg_control = controls[i].bytes;
            headers[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
        }
    }

    std::unique_ptr<char[]> buffers;
    std::vector<mmsghdr> headers;
    std::vector<iovec> data;
    std::vector<sockaddr_in> sources;
    std::vector<Control> controls;
};

std::variant<std::unique_ptr<BatchReceiver>, std::string> BatchReceiver::open(
    Endpoint endpoint, std::uint32_t interface) {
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
    return std::unique_ptr<BatchReceiver>(new BatchReceiver(fd, endpoint));
}

BatchReceiver::BatchReceiver(int fd, Endpoint endpoint)
    : _fd(fd), _endpoint(endpoint), _batch(std::make_unique<Batch>()) {}

BatchReceiver::~BatchReceiver() { ::close(_fd); }

std::size_t BatchReceiver::read(std::size_t limit, const Receive& receive,
                                const std::function<void()>& batch_done) {
    std::size_t count = 0;
    while (count < limit) {
        const std::size_t wanted = std::min(limit - count, call_batch);
        _batch->prepare(wanted);
        const int received =
            ::recvmmsg(_fd, _batch->headers.data(), unsigned(wanted), MSG_DONTWAIT, nullptr);
        if (received <= 0) {
            break;  // nothing more waiting, or an error the next datagram will not have
        }
        for (std::size_t i = 0; i < std::size_t(received); ++i) {
            _deliver(_batch->headers[i].msg_hdr, _batch->headers[i].msg_len, receive);
        }
        count += std::size_t(received);
        if (batch_done) {
            batch_done();
        }
        if (std::size_t(received) < wanted) {
            break;  // the socket is empty
        }
    }
    return count;
}

void BatchReceiver::_deliver(msghdr& message, std::size_t size, const Receive& receive) const {
    // The kernel's receive time, so that a late read does not bunch the intervals up.
    std::optional<std::int64_t> received_ns;
    Endpoint destination = _endpoint;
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
    const auto& source = *static_cast<const sockaddr_in*>(message.msg_name);
    receive(Arrival{_endpoint, Endpoint::of(source), destination,
                    received_ns ? *received_ns : core::realtime_ns(),
                    std::string_view(static_cast<const char*>(message.msg_iov->iov_base), size)});
}

}  // namespace net
