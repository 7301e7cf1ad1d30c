#include "SourceStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double rate_window = 1.0;  // seconds

// Keeps the arrivals that may still fall into a rate window.
void remember(std::deque<double>& arrivals, double arrival) {
    arrivals.push_back(arrival);
    while (arrivals.front() <= arrival - rate_window) {
        arrivals.pop_front();
    }
}

std::uint64_t count_since(const std::deque<double>& arrivals, double start) {
    return std::uint64_t(
        std::count_if(arrivals.begin(), arrivals.end(), [start](double t) { return t > start; }));
}

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double fraction) {
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

void SourceStats::add(const datagram::Decoded& decoded, double arrival) {
    if (const auto* parameters = std::get_if<datagram::ParametersMessage>(&decoded)) {
        _add_parameters(*parameters, arrival);
    } else if (std::holds_alternative<datagram::ConstantsMessage>(decoded)) {
        remember(_recent_constants, arrival);
        ++_report.constants_total;
    } else {
        const auto& error = std::get<datagram::DecodeError>(decoded);
        ++_report.malformed;
        ++_report.malformed_by_kind.at(static_cast<std::size_t>(error.kind));
        _report.last_malformed = error;
    }
}

void SourceStats::_add_parameters(const datagram::ParametersMessage& message, double arrival) {
    remember(_recent_parameters, arrival);
    ++_report.parameters_total;
    _report.latest_values = message.values;

    if (_last_parameters_arrival) {
        _intervals_ms.push_back((arrival - *_last_parameters_arrival) * 1000.0);
        if (_intervals_ms.size() > interval_history) {
            _intervals_ms.pop_front();
        }
    }
    _last_parameters_arrival = arrival;

    if (const auto last = _report.last_counter) {
        if (message.counter == *last) {
            ++_report.counter_repeats;
        } else if (message.counter < *last) {
            ++_report.counter_backwards;
        } else if (message.counter - *last > 1) {
            ++_report.counter_gaps;
            _report.counter_missing += message.counter - *last - 1;
        }
    }
    _report.last_counter = message.counter;
}

SourceReport SourceStats::report(double now) const {
    SourceReport report = _report;
    report.parameters_last_second = count_since(_recent_parameters, now - rate_window);
    report.constants_last_second = count_since(_recent_constants, now - rate_window);
    if (!_intervals_ms.empty()) {
        std::vector<double> sorted(_intervals_ms.begin(), _intervals_ms.end());
        std::sort(sorted.begin(), sorted.end());
        report.intervals =
            IntervalSummary{percentile(sorted, 0.5), percentile(sorted, 0.99), sorted.back()};
    }
    return report;
}
