#include "Judge.h"

#include <cstdlib>

#include "core/Clock.h"

namespace tools::monitor {

namespace {

// A first datagram this near the truth's first send time is on the truth's own clock.
constexpr std::int64_t same_clock_ns = 3600'000'000'000;
// How late after its due time a datagram of a live run counts as delayed: room for the
// sender's own lateness, so that only the delays it made are counted.
constexpr std::int64_t live_lateness_ns = 2'000'000;

}  // namespace

void Judge::_start(std::int64_t first_arrival_ns) {
    const std::int64_t first_sent_ns =
        _truth->rows().empty() ? first_arrival_ns : _truth->rows().front().sent_ns;
    const bool same_clock = std::llabs(first_arrival_ns - first_sent_ns) < same_clock_ns;
    _to_truth_clock_ns = same_clock ? 0 : core::monotonic_ns() - core::realtime_ns();
    _make(same_clock ? 0 : live_lateness_ns, same_clock ? 0.0 : _allow_loss_share);
}

void Judge::_make(std::int64_t late_after_ns, double allow_loss_share) {
    _verdict.emplace(std::move(*_truth), late_after_ns, Verdict::Allowance{allow_loss_share});
    _truth.reset();
    if (_listened) {
        _verdict->listened(*_listened);
    }
}

void Judge::observe(const net::Arrival& arrival, const wire::StreamTable::Datagram& datagram) {
    if (!_verdict) {
        _start(arrival.time_ns);
    }
    _verdict->observe(arrival.destination, arrival.bytes, arrival.time_ns + _to_truth_clock_ns,
                      datagram);
}

void Judge::observe_capture(capture::PcapReader& capture, std::optional<wire::Format> forced,
                            std::optional<wire::opentrackio::ProtocolVersion> version) {
    // A table of its own: the live one has put its segments together already.
    wire::StreamTable table(forced, version);
    for (capture::ReadResult next = capture.next();
         const auto* datagram = std::get_if<capture::Datagram>(&next); next = capture.next()) {
        const net::Arrival arrival{datagram->destination, datagram->source, datagram->destination,
                                   datagram->time_ns, datagram->payload};
        observe(arrival, table.read(arrival.listen, arrival.source, arrival.bytes));
    }
}

const Verdict& Judge::conclusion() {
    if (!_verdict) {
        _make(0, _allow_loss_share);  // nothing arrived: all of it went missing
    }
    if (_damage) {
        _verdict->capture_damaged(*_damage);
    }
    return *_verdict;
}

}  // namespace tools::monitor
