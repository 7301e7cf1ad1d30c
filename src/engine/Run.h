#pragma once

#include <cstdint>
#include <optional>

#include "engine/Clock.h"
#include "engine/Outbox.h"
#include "engine/StreamSet.h"

namespace engine {

// What a run receives, read on the run's thread between its sends: sockets, or a capture.
class Input {
public:
    virtual ~Input() = default;

    // When its next datagram arrives, where it knows that (a capture); none for one whose
    // sockets the clock watches, and once it has ended.
    virtual std::optional<std::int64_t> next_ns() const = 0;
    // Whether it will give nothing more.
    virtual bool ended() const = 0;
    // Hands on what has arrived by `now_ns`.
    virtual void take(std::int64_t now_ns) = 0;
};

// The one loop of every run, live or offline: waits on `clock` for the next thing due (a
// message of `streams`, a datagram `outbox` delays, an arrival of `input`), then posts what is
// due by then in the order it falls due, takes in what arrived, and sends it all at once. On a
// clock that makes ahead (Clock::make_ahead_ns(), a precise live clock) and with no input, it
// makes what falls due while the clock is that far ahead, as it would at the deadline, and
// sends it once the clock has waited out the rest.
//
// It ends when the clock stops; when nothing is left (every stream has ended, nothing waits but
// what is held back behind a datagram that will never come, and the input, if any, has ended);
// or, with `end_ns` on a virtual clock, before the first thing due at or after it, the clock
// then moved to `end_ns`. What still waits at the end is sent never, and recorded so. Gives whether
// it ended because nothing was left.
bool run(Clock& clock, StreamSet& streams, Outbox& outbox, Input* input = nullptr,
         std::optional<std::int64_t> end_ns = std::nullopt);

}  // namespace engine
