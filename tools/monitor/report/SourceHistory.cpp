/*
 * Gathers what the report draws for one source, placing each value in the column for its time in
 * seconds. Samples feed the lanes and, from the second one on, the intervals, so they have to be
 * added in the order they arrived. Events come in as running totals, and the last totals seen are
 * kept so that only the growth is stored.
 */
#include "SourceHistory.h"

#include <cmath>

namespace tools::monitor::report {

void IntervalHistogram::add(double interval_ms) {
    // Written as a negated comparison so that NaN, which fails every comparison, is turned away
    // along with negative intervals.
    if (!(interval_ms >= 0.0) || !std::isfinite(interval_ms)) {
        return;
    }
    ++_bins[std::uint64_t(interval_ms / _bin_ms)];
    // Merging bins in pairs while doubling the width keeps each count in its range: at 0.5 ms,
    // bins 6 and 7 (3 to 4 ms) become bin 3 at 1 ms. One round may not be enough, as bins with no
    // neighbour merge with nothing.
    while (_bins.size() > max_bins) {
        std::map<std::uint64_t, std::uint64_t> wider;
        for (const auto& [bin, count] : _bins) {
            wider[bin / 2] += count;
        }
        _bins = std::move(wider);
        _bin_ms *= 2.0;
    }
}

std::string_view SourceHistory::lane_name(std::size_t lane) {
    return lane < core::channel_count ? core::channels[lane].name
                                      : encoder_names[lane - core::channel_count];
}

void SourceHistory::_add(std::size_t lane, double seconds, const std::optional<double>& value) {
    if (!value) {
        return;
    }
    // A lane is made at its first value, so one the source never sent stays unset and is left out
    // of the report.
    if (!_lanes[lane]) {
        _lanes[lane].emplace();
    }
    _lanes[lane]->at(seconds).add(seconds, *value);
}

void SourceHistory::add_sample(const wire::Observation& sample, double seconds) {
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        _add(channel, seconds, sample.values[channel]);
    }
    if (sample.encoders) {
        _add(core::channel_count, seconds, sample.encoders->zoom);
        _add(core::channel_count + 1, seconds, sample.encoders->focus);
        _add(core::channel_count + 2, seconds, sample.encoders->iris);
    }
    if (_last_sample) {
        const double interval_ms = (seconds - *_last_sample) * 1000.0;
        _intervals.at(seconds).add(seconds, interval_ms);
        _histogram.add(interval_ms);
    }
    _last_sample = seconds;
}

void SourceHistory::count_events(const EventTotals& totals, double seconds) {
    bool grew = false;
    for (std::size_t k = 0; k < totals.size(); ++k) {
        grew = grew || totals[k] > _totals[k];
    }
    if (grew) {
        auto& cell = _events.at(seconds);
        for (std::size_t k = 0; k < totals.size(); ++k) {
            // Counts that start over with their sequence do not grow: only growth is an event.
            if (totals[k] > _totals[k]) {
                cell.counts[k] += totals[k] - _totals[k];
            }
        }
    }
    // Taken over even when nothing grew, so that counting resumes after a restart: totals of 5, 0
    // and then 2 record 2 new events at the last call.
    _totals = totals;
}

void SourceHistory::add_phase(double seconds, double phase_ms,
                              const FramePhase::EventCounts& totals) {
    if (!_phases) {
        _phases.emplace();
    }
    _phases->at(seconds).add(seconds, phase_ms);
    if (totals != _frame_totals) {
        // The counts only grow: what they grew by happened at this sample, or in the frames
        // just before it that it ends.
        auto& cell = _frame_events.at(seconds);
        for (std::size_t k = 0; k < totals.size(); ++k) {
            cell.counts[k] += totals[k] - _frame_totals[k];
        }
        _frame_totals = totals;
    }
}

}  // namespace tools::monitor::report
