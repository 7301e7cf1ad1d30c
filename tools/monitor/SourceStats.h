#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "wire/Observation.h"

// Inter-arrival times of parameters messages, in milliseconds.
struct IntervalSummary {
    double median_ms;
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
    std::optional<std::uint64_t> last_counter;
    std::uint64_t counter_repeats = 0;    // the same counter twice in a row
    std::uint64_t counter_gaps = 0;       // a jump forward by more than one
    std::uint64_t counter_missing = 0;    // counter values skipped by those jumps
    std::uint64_t counter_backwards = 0;  // a jump back
    std::uint64_t malformed = 0;
    std::map<std::string, std::uint64_t> malformed_by_reason;
    std::optional<wire::Fault> last_malformed;
    std::optional<wire::ChannelValues> latest_values;
};

// Keeps the figures of one source from the datagrams it sends.
class SourceStats {
public:
    static constexpr std::size_t interval_history = 500;  // ten seconds at fifty per second

    // `arrival` and `now` in seconds on the clock of the system's receive timestamps.
    void add(const wire::Decoded& decoded, double arrival);

    // The figures at `now`; the rates cover the time since the previous call.
    SourceReport report(double now);

    bool any_malformed() const { return _report.malformed > 0; }

private:
    void _add_sample(const wire::Observation& sample, double arrival);

    SourceReport _report;  // without the rates and intervals, which `report` works out
    // Arrivals of the last second or so, for the rates.
    std::deque<double> _recent_parameters;
    std::deque<double> _recent_constants;
    std::optional<double> _last_parameters_arrival;
    std::optional<double> _previous_report;
    std::deque<double> _intervals_ms;
};
