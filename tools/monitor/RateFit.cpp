#include "RateFit.h"

namespace tools::monitor {

void RateFit::add(double period, double arrival) {
    if (_samples == 0) {
        _first_arrival = arrival;
    }
    const double since_first = arrival - _first_arrival;
    _latest_arrival = since_first;
    // Welford's update of the means and the co-moments: stable where the textbook sums of
    // squares would cancel.
    ++_samples;
    const double period_from_mean = period - _mean_period;
    _mean_period += period_from_mean / double(_samples);
    _mean_arrival += (since_first - _mean_arrival) / double(_samples);
    _period_square_sum += period_from_mean * (period - _mean_period);
    _co_sum += period_from_mean * (since_first - _mean_arrival);
}

std::optional<double> RateFit::rate() const {
    if (_period_square_sum <= 0.0 || _co_sum <= 0.0) {
        return std::nullopt;
    }
    return _period_square_sum / _co_sum;
}

}  // namespace tools::monitor
