/*
 * Turns one stream's decoded messages and their arrival times into rates, jitter, losses and the
 * latest values. add() hands samples to _add_sample(), which feeds the sequence tracker and the
 * timecode, and lets _infer_period() count periods from arrival times alone. Where at least half
 * of the sequence counter's forward steps are by one, rate, jitter and loss follow the counter;
 * otherwise they follow the estimate from arrivals. report() copies the running figures and adds
 * the windowed ones; it also moves the previous report's time and ages the tracker, so a call
 * affects later reports.
 */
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
    // Needs no check for empty: the arrival just pushed is newer than the limit and ends the loop.
    while (arrivals.front() <= arrival - longest_rate_window) {
        arrivals.pop_front();
    }
}

// Arrivals in (now - window, now], per second, rounded.
std::uint64_t per_second(const std::deque<double>& arrivals, double now, double window) {
    const auto count = std::count_if(arrivals.begin(), arrivals.end(),
                                     [start = now - window](double t) { return t > start; });
    // Dividing by the window keeps the unit per second: 149 arrivals in 2.5 s are 59.6, reported
    // as 60.
    return std::uint64_t(std::llround(double(count) / window));
}

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double fraction) {
    // Of 10 values, 0.5 gives rank 5, the fifth smallest, and 0.99 gives 9.9, raised to rank 10,
    // the largest. The list must not be empty, which callers check first.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

std::string_view TimestampOffset::timescale() const {
    // The median is stamp minus arrival. With a TAI-UTC difference of 37, a median of 37.0 gives
    // "tai" and 0.0 gives "utc"; a median near neither gives an empty view.
    if (tai_minus_utc_s &&
        std::fabs(median_s - double(*tai_minus_utc_s)) <= timescale_tolerance_s) {
        return "tai";
    }
    if (std::fabs(median_s) <= timescale_tolerance_s) {
        return "utc";
    }
    return {};
}

SourceStats::SourceStats(std::uint64_t sequence_modulus,
                         std::optional<std::int64_t> tai_minus_utc_s)
    : _tai_minus_utc_s(tai_minus_utc_s),
      _timecode(tai_minus_utc_s),
      _sequence_modulus(sequence_modulus) {}

void SourceStats::add(const wire::Decoded& decoded, double arrival) {
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        ++_report.malformed;
        ++_report.malformed_by_reason[fault->reason];
        _report.last_malformed = *fault;
        // A fault stops here, so it enters no rate, interval or sequence figure.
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

void SourceStats::count_datagram(wire::DatagramReader::Kind kind, std::string_view reason,
                                 std::uint64_t count) {
    using Kind = wire::DatagramReader::Kind;
    _report.datagrams += count;
    if (kind == Kind::refused) {
        _report.datagrams_refused[reason] += count;
    } else {
        // The kind's numeric value is the index, so datagrams_by_kind() must list its names in the
        // same order. Refused datagrams are kept by reason instead.
        _report.datagrams_read[std::size_t(kind)] += count;
    }
}

std::map<std::string, std::uint64_t> SourceReport::datagrams_by_kind() const {
    constexpr std::array<const char*, 4> read_kinds{"sample", "constants", "segment", "other"};
    std::map<std::string, std::uint64_t> by_kind;
    for (std::size_t i = 0; i < read_kinds.size(); ++i) {
        if (datagrams_read[i] > 0) {
            by_kind[read_kinds[i]] = datagrams_read[i];
        }
    }
    for (const auto& [reason, count] : datagrams_refused) {
        // Adds rather than assigns, so a reason spelled like one of the kinds above would not
        // overwrite its count.
        by_kind[std::string(reason)] += count;
    }
    return by_kind;
}

std::optional<double> SourceReport::segments_per_sample() const {
    using Kind = wire::DatagramReader::Kind;
    const std::uint64_t samples = datagrams_read[std::size_t(Kind::sample)];
    if (samples == 0) {
        return std::nullopt;
    }
    // With 100 samples and 50 further segments this is 1.5. Without samples there is no ratio,
    // hence the early return.
    return double(samples + datagrams_read[std::size_t(Kind::segment)]) / double(samples);
}

void SourceStats::_add_sample(const wire::Observation& sample, double arrival) {
    remember(_recent_samples, arrival);
    ++_report.samples_total;
    // Has to be compared before the latest values are overwritten just below.
    const bool same_as_latest =
        _report.latest_values == sample.values && _report.latest_user_bits == sample.user_bits;
    _report.latest_values = sample.values;
    _report.latest_encoders = sample.encoders;
    _report.latest_user_bits = sample.user_bits;
    _report.protocol_version = sample.protocol_version;
    _report.encoding = sample.encoding;
    _report.latest_transforms = sample.transforms;
    _report.latest_lens = sample.lens;
    _report.latest_synchronization = sample.synchronization;
    _report.latest_details = sample.details;
    _timecode.add(sample);
    if (sample.timestamp) {
        const double stamped =
            double(sample.timestamp->seconds) + double(sample.timestamp->nanoseconds) / 1e9;
        _timestamp_offsets.push_back(stamped - arrival);
        if (_timestamp_offsets.size() > interval_history) {
            _timestamp_offsets.pop_front();
        }
    }

    std::uint64_t sequence_step = 0;
    if (sample.sequence) {
        if (!_sequence) {
            _sequence.emplace(_sequence_modulus);
        }
        // Read before add() moves it, so the difference afterwards is how far this sample
        // advanced. Repeats and samples that fill an earlier place leave the step at 0.
        const std::uint64_t highest = _sequence->latest_position();
        const bool news = _sequence->add(*sample.sequence, arrival);
        if (_sequence->restarted()) {
            // Positions count from 0 again after a restart, so earlier points would no longer lie
            // on the same line.
            _fit_by_sequence = RateFit();
        } else if (_sequence->latest_position() > highest) {
            sequence_step = _sequence->latest_position() - highest;
        }
        // A repeat is kept out of the fit, where it would give one position a second, later
        // arrival.
        if (news) {
            _fit_by_sequence.add(_sequence->latest_position(), arrival);
        }
    }
    if (_last_sample_arrival) {
        const double interval_ms = (arrival - *_last_sample_arrival) * 1000.0;
        _report.longest_silence_ms =
            std::max(_report.longest_silence_ms.value_or(interval_ms), interval_ms);
        _intervals.push_back({interval_ms, sequence_step, same_as_latest});
        if (_intervals.size() > interval_history) {
            _intervals.pop_front();
        }
    }
    // Must run before _last_sample_arrival is replaced, since the interval is taken from the old
    // value.
    _infer_period(arrival, same_as_latest);
    _last_sample_arrival = arrival;
}

void SourceStats::_infer_period(double arrival, bool repeat) {
    if (_first_arrivals.size() < first_arrivals) {
        // Too early to tell one period from two: the first arrivals wait for an estimate of
        // the period from their intervals.
        _first_arrivals.emplace_back(arrival, repeat);
        if (_first_arrivals.size() < first_arrivals) {
            return;
        }
        std::vector<double> intervals;
        for (std::size_t i = 1; i < _first_arrivals.size(); ++i) {
            intervals.push_back(_first_arrivals[i].first - _first_arrivals[i - 1].first);
        }
        std::sort(intervals.begin(), intervals.end());
        // The mean of those near the median: repeats and losses do not pull it, and a delay
        // lengthens one interval as much as it shortens the next.
        const double median = intervals[intervals.size() / 2];
        double sum = 0.0;
        std::size_t near = 0;
        for (const double interval : intervals) {
            // For 20, 20, 21 and 40 ms the median taken is 21, the band is 10.5 to 31.5, and the
            // mean of the first three is 20.3. The median lies in its own band, so `near` is at
            // least 1.
            if (interval >= median / 2.0 && interval <= median * 1.5) {
                sum += interval;
                ++near;
            }
        }
        _first_period = sum / double(near);
        _fit_by_arrival.add(0, _first_arrivals.front().first);
        // The first arrival is period 0 and already fills it, so the loop places the others from
        // the second on.
        _periods_filled = 1;
        for (std::size_t i = 1; i < _first_arrivals.size(); ++i) {
            _place(_first_arrivals[i].first,
                   _first_arrivals[i].first - _first_arrivals[i - 1].first,
                   _first_arrivals[i].second);
        }
        // The current arrival was the last of the batch and is placed already. The batch stays
        // full, so later samples go straight to _place().
        return;
    }
    _place(arrival, arrival - *_last_sample_arrival, repeat);
}

void SourceStats::_place(double arrival, double interval, bool repeat) {
    // The fit's own period takes over from the first estimate as soon as it has one.
    const double period = _fit_by_arrival.period_seconds().value_or(_first_period);
    if (period <= 0.0) {
        return;  // the first samples came all at once: nothing to measure by
    }
    if (interval < period / 2.0) {
        // Within the same period: a repeat, or a sample held back on the way, which fills a
        // period the interval before it skipped.
        if (repeat) {
            ++_estimated.duplicated;
        } else if (_skipped_periods > 0) {
            // With a period of 20 ms, a sample held back to 32 ms after the last rounds to 2
            // periods and leaves 1 skipped. The next comes 8 ms later, under half a period, and
            // fills it, so nothing counts as lost.
            --_skipped_periods;
            ++_periods_filled;
        }
        return;
    }
    const auto periods = std::max<std::uint64_t>(std::uint64_t(std::llround(interval / period)), 1);
    _inferred_period += periods;
    // Replaces the earlier value, so only samples right after a gap can fill it; older gaps stay
    // lost.
    _skipped_periods = periods - 1;
    if (periods > 1) {
        ++_estimated.silences;
        _estimated.longest_silence_ms = std::max(_estimated.longest_silence_ms, interval * 1000.0);
        _estimated.recent_silences_ms.push_back(interval * 1000.0);
        if (_estimated.recent_silences_ms.size() > recent_silences) {
            _estimated.recent_silences_ms.erase(_estimated.recent_silences_ms.begin());
        }
    }
    ++_periods_filled;
    _fit_by_arrival.add(_inferred_period, arrival);
}

bool SourceStats::_sequence_counts_samples() const {
    // Before any forward step the test is 0 >= 0, so a new counter is believed until its steps
    // speak against it.
    return _sequence && _sequence->figures().counts_samples();
}

std::optional<RateSummary> SourceStats::_rate() const {
    const RateFit& fit = _sequence_counts_samples() ? _fit_by_sequence : _fit_by_arrival;
    const std::optional<double> measured = fit.rate();
    // Over too short a span the delays of single arrivals would weigh too much in the slope.
    if (fit.span() < shortest_rate_measurement || !measured) {
        return std::nullopt;
    }
    RateSummary rate{*measured, std::nullopt};
    if (const std::optional<core::Rate> nominal = match_nominal_rate(*measured)) {
        rate.nominal = RateSummary::Match{*nominal, drift_ppm(*measured, *nominal)};
    }
    return rate;
}

std::optional<JitterSummary> SourceStats::_jitter(const std::optional<RateSummary>& rate) const {
    if (_intervals.empty()) {
        return std::nullopt;
    }
    // An interval across lost samples spans as many periods as the counter stepped.
    const bool by_sequence = _sequence_counts_samples();
    const auto periods = [by_sequence](const SampleInterval& interval) {
        // A step of 0 counts as one period, which also keeps the division below from dividing by
        // zero.
        return by_sequence && interval.sequence_step > 0 ? double(interval.sequence_step) : 1.0;
    };
    double reference_ms = 0.0;
    if (rate && rate->nominal) {
        // A matched nominal rate gives the period directly, 20 ms at 50 per second; otherwise the
        // median interval per period stands in.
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
        if (by_sequence && interval.sequence_step == 0) {
            continue;  // a repeat or a reordered sample: not on the stream's timeline
        }
        if (!by_sequence && interval.same && interval.ms < reference_ms / 2.0) {
            continue;  // a copy of the sample before it, as _place() counts them
        }
        // A 43 ms interval over 2 steps of 20 ms deviates by 3 ms. Without a usable counter it is
        // held against one period and deviates by 23 ms.
        deviations.push_back(std::fabs(interval.ms - periods(interval) * reference_ms));
    }
    if (deviations.empty()) {
        return std::nullopt;
    }
    std::sort(deviations.begin(), deviations.end());
    return JitterSummary{percentile(deviations, 0.5), percentile(deviations, 0.95),
                         percentile(deviations, 0.99), deviations.back()};
}

SourceStats::EventCounts SourceStats::event_counts() const {
    EventCounts counts;
    counts.malformed = _report.malformed;
    if (_sequence) {
        counts.reordered = _sequence->figures().reordered;
        counts.duplicated = _sequence->figures().repeats;
    } else {
        counts.duplicated = _estimated.duplicated;
    }
    // Repeats are taken from any counter, but losses only from one that counts this stream's
    // samples, as a shared counter skips numbers sent elsewhere.
    if (_sequence_counts_samples()) {
        counts.lost = _sequence->figures().lost;
    } else if (_fit_by_arrival.rate()) {
        // Periods run from 0, hence the + 1: a last period of 9 with 8 filled leaves 2 lost.
        // Filled periods cannot exceed the total, because a late sample fills only a skipped one.
        counts.lost = _inferred_period + 1 - _periods_filled;
    }
    return counts;
}

SourceReport SourceStats::report(double now, bool final) {
    // The last second, or all the time since the previous report when reports came further
    // apart, so that a message arriving between two reports is counted in one of them.
    double window = rate_window;
    if (_previous_report) {
        // Reports 0.2 s apart still use 1 s, 4 s apart use 4 s, and 30 s apart use 10 s, as older
        // arrivals are not kept.
        window = std::clamp(now - *_previous_report, rate_window, longest_rate_window);
    }
    _previous_report = now;
    SourceReport report = _report;
    report.samples_per_second = per_second(_recent_samples, now, window);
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
    if (!_timestamp_offsets.empty()) {
        std::vector<double> sorted(_timestamp_offsets.begin(), _timestamp_offsets.end());
        std::sort(sorted.begin(), sorted.end());
        report.timestamp_offset = TimestampOffset{percentile(sorted, 0.5), _tai_minus_utc_s};
    }
    report.timecode = _timecode.figures();
    report.rate = _rate();
    // Needs the rate just computed, whose nominal match sets the reference period.
    report.jitter = _jitter(report.rate);
    if (_sequence) {
        if (final) {
            _sequence->close();
        } else {
            // A silent stream makes no add() calls, so its pending numbers become lost by time
            // only here, before the figures are copied.
            _sequence->expire(now);
        }
        report.sequence = _sequence->figures();
    }
    if (!_sequence_counts_samples() && _fit_by_arrival.rate()) {
        report.lost_estimated = _estimated;
        report.lost_estimated->lost = _inferred_period + 1 - _periods_filled;
    }
    return report;
}

}  // namespace tools::monitor
