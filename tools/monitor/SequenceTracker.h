#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tools::monitor {

// What the sequence numbers of one stream say about its samples.
struct SequenceFigures {
    std::optional<std::uint64_t> last;  // the highest number so far, as the stream carries it
    std::uint64_t repeats = 0;          // a number that had already arrived
    std::uint64_t reordered = 0;        // arrived after a later one, and filled in
    std::uint64_t lost = 0;             // missing for longer than the window: final
    std::uint64_t late = 0;             // arrived after it was counted lost
    std::uint64_t pending = 0;          // missing, still within the window: provisional
    std::uint64_t backwards_jumps = 0;  // went back beyond the window: the sender started over
    // Forward steps, and how many of them were one: a counter that mostly steps further is
    // shared with other destinations and counts no stream's samples (the window's).
    std::uint64_t steps = 0;
    std::uint64_t unit_steps = 0;

    bool counts_samples() const { return unit_steps * 2 >= steps; }
};

// Follows a stream's sequence numbers, telling reordering from loss: a number missing when a
// later one arrives is pending; it is lost only once `window_samples` later numbers have
// arrived or `window_seconds` have passed without it, and reordered if it arrives before that
// (late if it arrives after, while the window still holds its number).
// A number further back than the window means the sender started over: the window starts
// again from it. Numbers wrap at `modulus` (0: they never do). Plain data: one thread.
class SequenceTracker {
public:
    static constexpr std::uint64_t window_samples = 64;
    static constexpr double window_seconds = 1.0;

    explicit SequenceTracker(std::uint64_t modulus = 0) : _modulus(modulus) {}

    // Takes `number`, arrived at `arrival` seconds. Returns false for a repeat, which adds
    // nothing to the stream.
    bool add(std::uint64_t number, double arrival);

    // Makes lost what has been missing for longer than the window at `now`.
    void expire(double now);

    // Makes every number still pending lost: the stream has ended.
    void close();

    // The numbers since the first, unwrapped, of the latest arrival: the sample's period
    // along the stream, counted from 0 at the first number or the latest start.
    std::uint64_t latest_position() const { return _latest_position; }

    // Whether the latest `add` started the count over.
    bool restarted() const { return _restarted; }

    const SequenceFigures& figures() const { return _figures; }

private:
    // Signed distance from the highest number to `number`, along the wrap.
    std::int64_t _distance(std::uint64_t number) const;
    void _start(std::uint64_t number);
    void _advance(std::uint64_t by, double arrival);

    std::uint64_t _modulus;
    SequenceFigures _figures;
    std::uint64_t _highest_position = 0;  // of the highest number
    std::uint64_t _latest_position = 0;
    bool _restarted = false;
    // Bit i stands for the number `i` below the highest: arrived, or given up as lost. A bit
    // that is in neither is pending.
    std::uint64_t _arrived = 0;
    std::uint64_t _given_up = 0;
    std::uint64_t _valid = 0;  // bits that stand for a number since the start
    // When each pending number was first missed, by number modulo the window.
    std::array<double, window_samples> _missed_at{};
};

}  // namespace tools::monitor
