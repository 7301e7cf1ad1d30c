#include "MultiSend.h"

#include <sys/uio.h>

#include <algorithm>

namespace tools::relay {

void MultiSend::add(std::string_view bytes, std::optional<sockaddr_in> to) {
    _datagrams.push_back({bytes, to, false});
}

void MultiSend::send(int socket) {
    _data.clear();
    _headers.clear();
    _index.clear();
    for (std::size_t i = 0; i < _datagrams.size(); ++i) {
        Datagram& datagram = _datagrams[i];
        if (!datagram.to) {
            continue;
        }
        _data.push_back({const_cast<char*>(datagram.bytes.data()), datagram.bytes.size()});
        mmsghdr& header = _headers.emplace_back();
        header.msg_hdr.msg_name = &*datagram.to;
        header.msg_hdr.msg_namelen = sizeof *datagram.to;
        _index.push_back(i);
    }
    // The data's room is settled only now that every datagram is in.
    for (std::size_t m = 0; m < _headers.size(); ++m) {
        _headers[m].msg_hdr.msg_iov = &_data[m];
        _headers[m].msg_hdr.msg_iovlen = 1;
    }
    // A call stops at the first datagram the system refuses; that one is lost, and the next
    // call starts after it.
    for (std::size_t next = 0; next < _headers.size();) {
        const unsigned count = unsigned(std::min<std::size_t>(_headers.size() - next, UIO_MAXIOV));
        const int sent = ::sendmmsg(socket, &_headers[next], count, MSG_DONTWAIT | MSG_NOSIGNAL);
        for (std::size_t m = next; m < next + std::size_t(std::max(sent, 0)); ++m) {
            _datagrams[_index[m]].taken = _headers[m].msg_len == _data[m].iov_len;
        }
        next += std::size_t(std::max(sent, 1));
    }
}

}  // namespace tools::relay
