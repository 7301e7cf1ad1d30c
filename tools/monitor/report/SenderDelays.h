#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "monitor/TruthTable.h"

namespace tools::monitor::report {

// The delays the sender added on purpose, as its truth file says: for each datagram it sent
// "delayed" or "held back", how long after its due time it sent it. The verdict measures a
// latency from the send, the path's own; the report draws these beside it, apart. Keeps those
// datagrams only, a few bytes each. Plain data.
class SenderDelays {
public:
    SenderDelays() = default;
    explicit SenderDelays(const TruthTable& truth);

    // The delay the sender added to the datagram of the truth's stream `stream` that it sent
    // at `sent_ns`; none for a datagram it did not delay on purpose.
    std::optional<std::int64_t> added_ns(std::uint32_t stream, std::int64_t sent_ns) const;

private:
    struct Delayed {
        std::uint32_t stream;
        std::int64_t sent_ns;
        std::int64_t added_ns;
    };
    std::vector<Delayed> _delayed;  // sorted by stream and send time
};

}  // namespace tools::monitor::report
