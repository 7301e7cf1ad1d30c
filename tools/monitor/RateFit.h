#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tools::monitor {

// The rate of a stream of samples, fitted over every sample it is given. A datagram is never
// early, only late: the network, the receiver's scheduling and the sender's own faults (jitter,
// delay, reordering) add to its arrival. So the fit follows the earliest arrivals, not their
// mean: the periods are taken in blocks of `block_periods`, and a straight line is fitted by
// least squares through the earliest point of each block, the one least above the line. Lost
// samples leave their periods empty, repeats and reordered ones arrive late, and none of them
// move the line.
//
// Which point is the earliest depends on the line. The first `early_blocks` blocks keep all
// their points and are chosen from again as the line settles (at first, from a line fitted to
// themselves a few times over); each later block is chosen from once, against the line so
// far, when the next begins. So a run of any length holds the same few points. Plain data:
// one thread.
class RateFit {
public:
    static constexpr std::uint64_t block_periods = 16;
    static constexpr std::size_t early_blocks = 2;

    // `period` is the number of sample periods since the first sample given (so 0 for that
    // one); the caller starts a new fit when the stream starts over. `arrival` is in seconds.
    void add(std::uint64_t period, double arrival);

    std::size_t samples() const { return _samples; }

    // Seconds from the first arrival to the latest; 0 before any sample.
    double span() const { return _latest_arrival; }

    // Samples per second, along the line through the blocks before the current one (through
    // the current one too while there are fewer than two before it); none before two blocks,
    // or while the arrivals do not move forward along the periods (a clock set back).
    std::optional<double> rate() const;

    // Seconds per period along the line through the blocks before the current one; none
    // before two of them.
    std::optional<double> period_seconds() const { return _line.slope(); }

private:
    struct Point {
        double period;
        double arrival;  // seconds since the first arrival
    };
    struct Sums {
        std::size_t points = 0;
        double mean_period = 0.0;
        double mean_arrival = 0.0;
        double period_square_sum = 0.0;  // sum of (period - mean period)^2
        double co_sum = 0.0;             // sum of (period - mean period) * (arrival - mean arrival)

        void add(Point point);
        std::optional<double> slope() const;  // seconds per period
    };

    // The point least above a line of `seconds_per_period`, if any.
    static std::optional<Point> earliest(const std::vector<Point>& points,
                                         double seconds_per_period);
    // `_later` with the earliest point of each early block.
    Sums _with_early_blocks() const;

    // Arrivals are kept relative to the first one, so that the sums stay small and keep
    // their precision (arrivals are seconds since 1970).
    double _first_arrival = 0.0;
    double _latest_arrival = 0.0;
    std::size_t _samples = 0;
    std::array<std::vector<Point>, early_blocks> _early;
    std::uint64_t _block = 0;  // the current block, from `early_blocks` on
    std::vector<Point> _block_points;
    Sums _later;  // the earliest point of every block from `early_blocks` to the current one
    Sums _line;   // `_with_early_blocks()`, kept as it changes
};

}  // namespace tools::monitor
