/*
 * Keeps a queue of samples in time order and works out the channels' values at the time asked for.
 * add() appends a sample and trims the old end; values_at() finds the samples around the time by
 * binary search and picks a pair and a fraction by the reading, which _mixed() blends. The search
 * relies on samples being added in order of time.
 */
#include "ReceivedSamples.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tools::relay {

ReceivedSamples::ReceivedSamples(Reading reading, double absent, std::size_t kept, double horizon_s)
    : _reading(reading),
      _absent(absent),
      _kept(std::max<std::size_t>(kept, 2)),
      _horizon_s(horizon_s) {}

void ReceivedSamples::add(const wire::ChannelValues& values, double at_s, std::string dropped) {
    _samples.push_back({values, at_s});
    _dropped = std::move(dropped);
    // The oldest goes only once the second is itself at or before the horizon. With a horizon of 1
    // s and samples at 0, 0.5, 1.0 and 1.6, the limit is 0.6: 0 goes, and 0.5 stays to interpolate
    // from.
    while (_samples.size() > _kept ||
           (_horizon_s > 0 && _samples.size() > 2 && _samples[1].at_s <= at_s - _horizon_s)) {
        _samples.pop_front();
    }
}

bool ReceivedSamples::carries(std::size_t channel) const {
    return !_samples.empty() && _samples.back().values[channel].has_value();
}

std::array<double, core::channel_count> ReceivedSamples::_mixed(const Received& from,
                                                                const Received& to,
                                                                double fraction) const {
    std::array<double, core::channel_count> values{};
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        const std::optional<double>& end = to.values[channel];
        const std::optional<double>& start = from.values[channel];
        // A channel missing from the start takes the end's value at once; one missing from the end
        // reads as absent.
        if (!end || !start || fraction == 1.0) {
            values[channel] = end.value_or(_absent);
            continue;
        }
        double step = *end - *start;
        if (core::is_angle(channel)) {
            // From 350 to 10 the step of -340 becomes 20; halfway then gives 360, as the result is
            // not wrapped.
            step = std::remainder(step, 360.0);  // the shorter way round
        }
        values[channel] = *start + step * fraction;
    }
    return values;
}

std::array<double, core::channel_count> ReceivedSamples::values_at(
    double clock_seconds, double /*stream_seconds*/) const {
    if (_samples.empty()) {
        std::array<double, core::channel_count> none{};
        none.fill(_absent);
        return none;
    }
    // The first sample received after the time; the one before it is the newest at or
    // before it.
    const auto after =
        std::upper_bound(_samples.begin(), _samples.end(), clock_seconds,
                         [](double time, const Received& sample) { return time < sample.at_s; });
    if (after == _samples.begin()) {
        return _mixed(*after, *after, 1.0);
    }
    const auto newest = std::prev(after);
    switch (_reading) {
        case Reading::held:
            return _mixed(*newest, *newest, 1.0);
        case Reading::behind: {
            // Without an earlier sample, or with both received at one time, there is no interval
            // to divide by.
            if (newest == _samples.begin() || newest->at_s <= std::prev(newest)->at_s) {
                return _mixed(*newest, *newest, 1.0);
            }
            const Received& before = *std::prev(newest);
            // Samples at 1.0 and 1.5 read at 1.75 give 0.25 / 0.5, halfway; from 2.0 on the newer
            // one is held.
            const double fraction =
                std::clamp((clock_seconds - newest->at_s) / (newest->at_s - before.at_s), 0.0, 1.0);
            return _mixed(before, *newest, fraction);
        }
        case Reading::between:
            break;
    }
    if (after == _samples.end() || after->at_s <= newest->at_s) {
        return _mixed(*newest, *newest, 1.0);
    }
    const double fraction = (clock_seconds - newest->at_s) / (after->at_s - newest->at_s);
    return _mixed(*newest, *after, fraction);
}

}  // namespace tools::relay
