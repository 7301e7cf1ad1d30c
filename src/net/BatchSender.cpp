/*
 * Sends a span of datagrams over a UDP socket with sendmmsg and writes each one's outcome back
 * into the span. Datagrams with an address get an entry in three parallel vectors; the entry in
 * _index leads from a header back to its datagram, as those without an address leave gaps.
 * SendSocket supplies the socket and lets its BatchSender do the sending.
 */
#include "net/BatchSender.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/Clock.h"

namespace net {

void BatchSender::send(int socket, std::span<OutDatagram> datagrams) {
    _data.clear();
    _headers.clear();
    _index.clear();
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        OutDatagram& datagram = datagrams[i];
        datagram.taken = false;
        if (!datagram.to) {
            continue;
        }
        _data.push_back({const_cast<char*>(datagram.bytes.data()), datagram.bytes.size()});
        mmsghdr& header = _headers.emplace_back();
        // Points into the caller's span, which therefore has to stay in place until the last call
        // below returns.
        header.msg_hdr.msg_name = &*datagram.to;
        header.msg_hdr.msg_namelen = sizeof *datagram.to;
        _index.push_back(i);
    }
    // The data's room is settled only now that every datagram is in.
    for (std::size_t m = 0; m < _headers.size(); ++m) {
        _headers[m].msg_hdr.msg_iov = &_data[m];
        _headers[m].msg_hdr.msg_iovlen = 1;
    }
    const std::int64_t start_ns = core::monotonic_ns();
    for (OutDatagram& datagram : datagrams) {
        datagram.sent_ns = start_ns;
    }
    // A call stops at the first datagram the system refuses; that one is lost, and the next
    // call starts after it.
    for (std::size_t next = 0; next < _headers.size();) {
        const std::int64_t call_ns = next == 0 ? start_ns : core::monotonic_ns();
        // With UIO_MAXIOV at 1024, 2500 headers take at least three calls: 1024, 1024 and 452.
        const auto count = unsigned(std::min<std::size_t>(_headers.size() - next, UIO_MAXIOV));
        const int sent = ::sendmmsg(socket, &_headers[next], count, MSG_DONTWAIT | MSG_NOSIGNAL);
        const std::size_t went = sent > 0 ? std::size_t(sent) : 0;
        // At least one, or a refusal would be tried again forever. Of five headers with the third
        // refused, the first call returns 2 and next becomes 2; the second call fails, passes that
        // one header, and the third starts at 3.
        const std::size_t passed = std::max<std::size_t>(went, 1);
        for (std::size_t m = next; m < next + passed; ++m) {
            OutDatagram& datagram = datagrams[_index[m]];
            datagram.sent_ns = call_ns;
            datagram.taken = m < next + went && _headers[m].msg_len == _data[m].iov_len;
        }
        _refused += went == 0 ? 1 : 0;
        next += passed;
    }
}

SendSocket::SendSocket(int multicast_ttl)
    : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    if (_fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t length = sizeof any;
    if (::setsockopt(_fd, IPPROTO_IP, IP_MULTICAST_TTL, &multicast_ttl, sizeof multicast_ttl) !=
            0 ||
        ::bind(_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
        // Saved before close(), which may overwrite errno. The destructor does not run for a
        // constructor that throws, so the socket is closed here.
        const int error = errno;
        ::close(_fd);
        throw std::system_error(error, std::generic_category(), "sending socket");
    }
    _local = Endpoint::of(any);
}

SendSocket::~SendSocket() { ::close(_fd); }

}  // namespace net
