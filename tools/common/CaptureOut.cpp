/*
 * Writes a batch's datagrams as capture records under one shared time, marking each as taken or
 * not.
 */
#include "common/CaptureOut.h"

namespace tools {

void CaptureOut::send(std::span<net::OutDatagram> datagrams) {
    const std::int64_t now_ns = _clock.now_ns();
    const std::int64_t time_ns = now_ns + _clock.realtime_offset_ns();
    for (net::OutDatagram& datagram : datagrams) {
        datagram.sent_ns = now_ns;
        datagram.taken = false;
        // A datagram with no destination stays untaken but sets no failure, so later ones are
        // still written.
        if (datagram.to && !_failure) {
            _failure = _writer.write(
                {time_ns, _from, net::Endpoint::of(*datagram.to), std::string(datagram.bytes)});
            datagram.taken = !_failure;
        }
    }
}

std::optional<std::string> CaptureOut::close() {
    const std::optional<std::string> closed = _writer.close();
    // An earlier write error wins over one from closing.
    return _failure ? _failure : closed;
}

}  // namespace tools
