#pragma once

#include <cstddef>
#include <optional>

namespace tools::monitor {

// The rate of a stream of samples, fitted over every sample it is given: a straight line
// through the points (period, arrival) by least squares, whose slope is the sample period.
// Unlike the first and the latest arrival alone, the fit is not thrown off by a single late
// datagram at either end, and the noise of the arrivals averages out as the run grows.
// Keeps running sums only, so a run of any length costs the same. Plain data: one thread.
class RateFit {
public:
    // `period` is the number of sample periods since the first sample given (so 0 for that
    // one), never below 0: the caller starts a new fit instead. `arrival` is in seconds.
    void add(double period, double arrival);

    std::size_t samples() const { return _samples; }

    // Seconds from the first arrival to the latest; 0 before any sample.
    double span() const { return _latest_arrival; }

    // Samples per second; none while all samples share one period or the arrivals do not
    // move forward along the periods (a clock set back).
    std::optional<double> rate() const;

private:
    // Arrivals are kept relative to the first one, so that the sums stay small and keep
    // their precision (arrivals are seconds since 1970).
    double _first_arrival = 0.0;
    double _latest_arrival = 0.0;
    std::size_t _samples = 0;
    double _mean_period = 0.0;
    double _mean_arrival = 0.0;
    double _period_square_sum = 0.0;  // sum of (period - mean period)^2
    double _co_sum = 0.0;             // sum of (period - mean period) * (arrival - mean arrival)
};

}  // namespace tools::monitor
