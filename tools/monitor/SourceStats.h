#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "NominalRates.h"
#include "RateFit.h"
#include "wire/DatagramReader.h"
#include "wire/Observation.h"

namespace tools::monitor {

// Inter-arrival times of parameters messages, in milliseconds.
struct IntervalSummary {
    double median_ms;
    double p99_ms;
    double max_ms;
};

// The sample rate measured over the run, and the nominal rate it is, if it is one.
struct RateSummary {
    struct Match {
        Rate rate;
        double drift_ppm;  // how far the measured rate runs from it
    };

    double measured_hz;
    std::optional<Match> nominal;  // none: the rate is not one that video is locked to
};

// How far the sample intervals stray from the nominal interval (from the median interval
// when no nominal rate matches), in milliseconds: percentiles of |interval - reference|.
struct JitterSummary {
    double p50_ms;
    double p95_ms;
    double p99_ms;
    double max_ms;
};

// What one source has sent: in the last second and over the whole run so far. Samples are
// counted as parameters messages, whatever their format.
struct SourceReport {
    std::uint64_t parameters_per_second = 0;  // since the previous report, at least a second
    std::uint64_t constants_per_second = 0;
    std::uint64_t parameters_total = 0;
    std::uint64_t constants_total = 0;
    std::optional<IntervalSummary> intervals;  // over the latest `SourceStats::interval_history`
    std::optional<double> longest_silence_ms;  // between two samples, over the whole run
    // Since the first sample, or since the counter last went back; none before a second of
    // samples.
    std::optional<RateSummary> rate;
    std::optional<JitterSummary> jitter;  // over the same intervals as `intervals`
    std::optional<std::uint64_t> last_counter;
    std::uint64_t counter_repeats = 0;    // the same counter twice in a row
    std::uint64_t counter_gaps = 0;       // a jump forward by more than one
    std::uint64_t counter_missing = 0;    // counter values skipped by those jumps
    std::uint64_t counter_backwards = 0;  // a jump back
    std::uint64_t malformed = 0;
    // Keyed by the decoders' reasons, which live as long as the program.
    std::map<std::string_view, std::uint64_t> malformed_by_reason;
    std::optional<wire::Fault> last_malformed;
    // Every datagram this row stands for, by what it was: a sample, constants, a segment (of
    // an OpenTrackIO sample still to come together) or refused for a reason. A sample given
    // up for lack of segments is malformed but no datagram of its own.
    std::uint64_t datagrams = 0;
    std::array<std::uint64_t, 3> datagrams_read{};                // samples, constants, segments
    std::map<std::string_view, std::uint64_t> datagrams_refused;  // by reason

    // The datagrams by kind as reports name them: "sample", "constants", "segment" and each
    // reason, in the order of their names, those that came only.
    std::map<std::string, std::uint64_t> datagrams_by_kind() const;
    std::optional<wire::ChannelValues> latest_values;
    std::optional<wire::LensEncoders> latest_encoders;
    std::optional<std::uint16_t> latest_user_bits;
};

// Keeps the figures of one source from the datagrams it sends. Plain data, used from one
// thread.
//
// The sample rate is fitted to the samples' arrivals against their periods. A period is
// numbered by the message counter, so that lost datagrams do not slow the rate, as long as
// the counter counts this stream's samples: most of its steps are one. A counter that
// mostly steps further is shared with other destinations (the window and the sender count
// once per frame), and one that a format does not carry leaves nothing but the samples'
// own count. A repeated counter is the same sample again and is left out; a counter that
// goes back means the sender started over, and so does the measurement.
class SourceStats {
public:
    static constexpr std::size_t interval_history = 500;      // ten seconds at fifty per second
    static constexpr double shortest_rate_measurement = 1.0;  // seconds of samples

    // `arrival` and `now` in seconds on the clock of the system's receive timestamps.
    void add(const wire::Decoded& decoded, double arrival);

    // Counts a datagram this row stands for, under what it was: its kind, and the reason it
    // was refused for.
    void count_datagram(wire::DatagramReader::Kind kind, std::string_view reason);

    // The figures at `now`; the rates cover the time since the previous call.
    SourceReport report(double now);

    bool any_malformed() const { return _report.malformed > 0; }

private:
    void _add_sample(const wire::Observation& sample, double arrival);
    void _measure_rate(const wire::Observation& sample, double arrival);
    bool _counter_counts_samples() const;
    std::optional<RateSummary> _rate() const;
    std::optional<JitterSummary> _jitter(const std::optional<RateSummary>& rate) const;

    SourceReport _report;  // without what `report` works out: rates, intervals, rate, jitter
    // Arrivals of the last second or so, for the rates.
    std::deque<double> _recent_parameters;
    std::deque<double> _recent_constants;
    std::optional<double> _last_parameters_arrival;
    std::optional<double> _previous_report;
    // Between one sample and the next: how long, and how far the counter stepped (0 when
    // it did not step forward or is not carried).
    struct SampleInterval {
        double ms;
        std::uint64_t counter_step;
    };
    std::deque<SampleInterval> _intervals;

    // The rate measurement since the start or since the counter last went back.
    RateFit _fit_by_counter;
    RateFit _fit_by_count;
    std::optional<std::uint64_t> _first_counter;  // of the measurement
    std::uint64_t _counter_steps = 0;             // forward steps in the measurement ...
    std::uint64_t _counter_unit_steps = 0;        // ... and how many of them were one
};

}  // namespace tools::monitor
