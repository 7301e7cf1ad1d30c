#include "SourceStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double rate_window = 1.0;           // seconds
constexpr double longest_rate_window = 10.0;  // seconds of arrivals kept for the rates

// Keeps the arrivals that may still fall into a rate window.
void remember(std::deque<double>& arrivals, double arrival) {
    arrivals.push_back(arrival);
    while (arrivals.front() <= arrival - longest_rate_window) {
        arrivals.pop_front();
    }
}

// Arrivals in (now - window, now], per second, rounded.
std::uint64_t per_second(const std::deque<double>& arrivals, double now, double window) {
    const auto count = std::count_if(arrivals.begin(), arrivals.end(),
                                     [start = now - window](double t) { return t > start; });
    return std::uint64_t(std::llround(double(count) / window));
}

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double fraction) {
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

void SourceStats::add(const wire::Decoded& decoded, double arrival) {
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        ++_report.malformed;
        ++_report.malformed_by_reason[std::string(fault->reason)];
        _report.last_malformed = *fault;
        return;
    }
    const auto& observation = std::get<wire::Observation>(decoded);
    if (observation.kind == wire::Observation::Kind::sample) {
        _add_sample(observation, arrival);
    } else {
        remember(_recent_constants, arrival);
        ++_report.constants_total;
    }
}

void SourceStats::_add_sample(const wire::Observation& sample, double arrival) {
    remember(_recent_parameters, arrival);
    ++_report.parameters_total;
    _report.latest_values = sample.values;

    if (_last_parameters_arrival) {
        _intervals_ms.push_back((arrival - *_last_parameters_arrival) * 1000.0);
        if (_intervals_ms.size() > interval_history) {
            _intervals_ms.pop_front();
        }
    }
    _last_parameters_arrival = arrival;

    if (!sample.sequence) {
        return;
    }
    const std::uint64_t counter = *sample.sequence;
    if (const auto last = _report.last_counter) {
        if (counter == *last) {
            ++_report.counter_repeats;
        } else if (counter < *last) {
            ++_report.counter_backwards;
        } else if (counter - *last > 1) {
            ++_report.counter_gaps;
            _report.counter_missing += counter - *last - 1;
        }
    }
    _report.last_counter = counter;
}

SourceReport SourceStats::report(double now) {
    // The last second, or all the time since the previous report when reports came further
    // apart, so that a message arriving between two reports is counted in one of them.
    double window = rate_window;
    if (_previous_report) {
        window = std::clamp(now - *_previous_report, rate_window, longest_rate_window);
    }
    _previous_report = now;
    SourceReport report = _report;
    report.parameters_per_second = per_second(_recent_parameters, now, window);
    report.constants_per_second = per_second(_recent_constants, now, window);
    if (!_intervals_ms.empty()) {
        std::vector<double> sorted(_intervals_ms.begin(), _intervals_ms.end());
        std::sort(sorted.begin(), sorted.end());
        report.intervals =
            IntervalSummary{percentile(sorted, 0.5), percentile(sorted, 0.99), sorted.back()};
    }
    return report;
}
