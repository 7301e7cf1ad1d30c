#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/Faults.h"
#include "engine/Outgoing.h"

namespace engine {

// What the faults of each destination do to its datagrams on their way out: each datagram is
// lost, corrupted, duplicated, delayed or held back as its destination's model draws it. A
// delayed datagram waits here until its own release time; one held back goes out right after
// its destination's next datagram. Knows no clock: the caller says when it is. Plain data,
// used from one thread.
class FaultInjector {
public:
    // The faults of one stream's destinations, in order, and the seed they are drawn from:
    // each destination's model from a seed of its own, made from this one.
    struct StreamFaults {
        std::vector<FaultSettings> destinations;
        std::uint64_t seed = 0;
    };

    explicit FaultInjector(const std::vector<StreamFaults>& streams);

    // Adds a stream after the others, for streams that appear as a run goes on (a relay's
    // inputs); its destinations draw from the same seeds as if it had been given at the start
    // in that place. Gives its index.
    std::uint32_t add(const StreamFaults& stream);

    // Passes `outgoing`, due now, `since_start_ns` after its stream's first sample, through its
    // destination's faults: appends to `out` what goes out now (nothing, it, its copy, and a
    // datagram held back behind it), in order, and keeps what waits.
    void pass(Outgoing outgoing, std::int64_t since_start_ns, Batch& out);

    // When the earliest delayed datagram is to go; none while nothing is delayed.
    std::optional<std::int64_t> next_release_ns() const;
    // Appends the earliest delayed datagram to `out`, as `pass` would at its release time.
    void release_next(Batch& out);

    // Appends whatever still waits (delayed or held back), marked as never sent.
    void take_unsent(Batch& out);

private:
    struct Destination {
        FaultModel model;
        std::optional<Outgoing> held;  // held back, waiting for the next datagram
    };
    struct Delayed {
        std::int64_t release_ns;
        std::uint64_t order;  // keeps datagrams released at the same time in their order
        Outgoing outgoing;
        bool held_back;

        bool operator>(const Delayed& other) const {
            return std::pair(release_ns, order) > std::pair(other.release_ns, other.order);
        }
    };

    // Sends `outgoing` now, or holds it back behind its destination's next datagram.
    void _release(Outgoing outgoing, bool held_back, Batch& out);

    std::vector<std::vector<Destination>> _destinations;  // per stream
    std::vector<Delayed> _delayed;  // a heap: the earliest release at the front
    std::uint64_t _order = 0;
};

}  // namespace engine
