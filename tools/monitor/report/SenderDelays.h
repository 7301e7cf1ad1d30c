#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "TimeColumns.h"
#include "monitor/TruthTable.h"

namespace tools::monitor::report {

// The delays the sender added on purpose, as its truth file says: for each datagram it sent
// "delayed" or "held back", how long after its due time it sent it, in milliseconds over the
// seconds since the truth's first send. The verdict measures a latency from the send, the
// path's own; the report draws these beside it, apart. Taken from the truth's rows, not from
// what arrived: rows sent at the same moment (one held back behind the next) cannot be told
// apart by their send time. Memory is a series per stream, bounded as TimeColumns are.
// Plain data.
class SenderDelays {
public:
    explicit SenderDelays(const TruthTable& truth);

    // The send time of the truth's first datagram taken; none if it took none.
    std::optional<std::int64_t> first_sent_ns() const { return _first_sent_ns; }
    // The delays added to the datagrams of the truth's stream `stream`; empty if it delayed
    // none of them.
    const MinMaxSeries& added_ms(std::size_t stream) const { return _streams[stream]; }

private:
    std::optional<std::int64_t> _first_sent_ns;
    std::vector<MinMaxSeries> _streams;  // by the truth's stream
};

}  // namespace tools::monitor::report
