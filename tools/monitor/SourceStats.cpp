#include "SourceStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tools::monitor {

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
        ++_report.malformed_by_reason[fault->reason];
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

void SourceStats::count_datagram(wire::DatagramReader::Kind kind, std::string_view reason) {
    using Kind = wire::DatagramReader::Kind;
    ++_report.datagrams;
    if (kind == Kind::refused) {
        ++_report.datagrams_refused[reason];
    } else {
        ++_report.datagrams_read[std::size_t(kind)];
    }
}

std::map<std::string, std::uint64_t> SourceReport::datagrams_by_kind() const {
    constexpr std::array<const char*, 3> read_kinds{"sample", "constants", "segment"};
    std::map<std::string, std::uint64_t> by_kind;
    for (std::size_t i = 0; i < read_kinds.size(); ++i) {
        if (datagrams_read[i] > 0) {
            by_kind[read_kinds[i]] = datagrams_read[i];
        }
    }
    for (const auto& [reason, count] : datagrams_refused) {
        by_kind[std::string(reason)] += count;
    }
    return by_kind;
}

void SourceStats::_add_sample(const wire::Observation& sample, double arrival) {
    remember(_recent_parameters, arrival);
    ++_report.parameters_total;
    _report.latest_values = sample.values;
    _report.latest_encoders = sample.encoders;
    _report.latest_user_bits = sample.user_bits;

    if (_last_parameters_arrival) {
        const std::uint64_t counter_step =
            sample.sequence && _report.last_counter && *sample.sequence > *_report.last_counter
                ? *sample.sequence - *_report.last_counter
                : 0;
        const double interval_ms = (arrival - *_last_parameters_arrival) * 1000.0;
        _report.longest_silence_ms =
            std::max(_report.longest_silence_ms.value_or(interval_ms), interval_ms);
        _intervals.push_back({interval_ms, counter_step});
        if (_intervals.size() > interval_history) {
            _intervals.pop_front();
        }
    }
    _last_parameters_arrival = arrival;
    _measure_rate(sample, arrival);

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

void SourceStats::_measure_rate(const wire::Observation& sample, double arrival) {
    const std::optional<std::uint64_t> last = _report.last_counter;
    if (sample.sequence && last) {
        if (*sample.sequence == *last) {
            return;
        }
        if (*sample.sequence < *last) {
            _fit_by_counter = RateFit();
            _fit_by_count = RateFit();
            _first_counter.reset();
            _counter_steps = 0;
            _counter_unit_steps = 0;
        } else if (_first_counter) {
            ++_counter_steps;
            _counter_unit_steps += *sample.sequence - *last == 1 ? 1 : 0;
        }
    }
    _fit_by_count.add(double(_fit_by_count.samples()), arrival);
    if (sample.sequence) {
        if (!_first_counter) {
            _first_counter = sample.sequence;
        }
        _fit_by_counter.add(double(*sample.sequence - *_first_counter), arrival);
    }
}

bool SourceStats::_counter_counts_samples() const {
    return _first_counter && _counter_unit_steps * 2 >= _counter_steps;
}

std::optional<RateSummary> SourceStats::_rate() const {
    const RateFit& fit = _counter_counts_samples() ? _fit_by_counter : _fit_by_count;
    const std::optional<double> measured = fit.rate();
    if (fit.span() < shortest_rate_measurement || !measured) {
        return std::nullopt;
    }
    RateSummary rate{*measured, std::nullopt};
    if (const std::optional<Rate> nominal = match_nominal_rate(*measured)) {
        rate.nominal = RateSummary::Match{*nominal, drift_ppm(*measured, *nominal)};
    }
    return rate;
}

std::optional<JitterSummary> SourceStats::_jitter(const std::optional<RateSummary>& rate) const {
    if (_intervals.empty()) {
        return std::nullopt;
    }
    // An interval across lost samples spans as many periods as the counter stepped.
    const bool by_counter = _counter_counts_samples();
    const auto periods = [by_counter](const SampleInterval& interval) {
        return by_counter && interval.counter_step > 0 ? double(interval.counter_step) : 1.0;
    };
    double reference_ms = 0.0;
    if (rate && rate->nominal) {
        reference_ms = 1000.0 / rate->nominal->rate.per_second();
    } else {
        std::vector<double> per_period;
        for (const SampleInterval& interval : _intervals) {
            per_period.push_back(interval.ms / periods(interval));
        }
        std::sort(per_period.begin(), per_period.end());
        reference_ms = percentile(per_period, 0.5);
    }
    std::vector<double> deviations;
    for (const SampleInterval& interval : _intervals) {
        deviations.push_back(std::fabs(interval.ms - periods(interval) * reference_ms));
    }
    std::sort(deviations.begin(), deviations.end());
    return JitterSummary{percentile(deviations, 0.5), percentile(deviations, 0.95),
                         percentile(deviations, 0.99), deviations.back()};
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
    if (!_intervals.empty()) {
        std::vector<double> sorted;
        for (const SampleInterval& interval : _intervals) {
            sorted.push_back(interval.ms);
        }
        std::sort(sorted.begin(), sorted.end());
        report.intervals =
            IntervalSummary{percentile(sorted, 0.5), percentile(sorted, 0.99), sorted.back()};
    }
    report.rate = _rate();
    report.jitter = _jitter(report.rate);
    return report;
}

}  // namespace tools::monitor
