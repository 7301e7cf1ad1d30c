#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "TimeColumns.h"
#include "monitor/FramePhase.h"
#include "wire/Observation.h"

namespace tools::monitor::report {

// Intervals between samples, counted in bins of `bin_ms` milliseconds. Bins are kept only
// where intervals fell, so a steady stream takes a few dozen; past `max_bins` the bins
// double in width, so that memory stays bounded whatever arrives.
class IntervalHistogram {
public:
    static constexpr std::size_t max_bins = 4096;
    static constexpr double first_bin_ms = 0.01;

    void add(double interval_ms);

    double bin_ms() const { return _bin_ms; }
    // Count by bin: bin b holds the intervals in [b * bin_ms, (b + 1) * bin_ms).
    const std::map<std::uint64_t, std::uint64_t>& bins() const { return _bins; }

private:
    double _bin_ms = first_bin_ms;
    std::map<std::uint64_t, std::uint64_t> _bins;
};

// The values one source's report draws, kept as its datagrams come: every channel and lens
// encoder over time, the intervals between samples over time and as a histogram, its
// sequence events per column, and with --frame-rate where in the frame each sample arrived and
// its frame events per column. Memory stays bounded however long the run (see TimeColumns).
// Times are seconds since the run's first datagram. Plain data, used from one thread.
class SourceHistory {
public:
    // The channels in channel order, then the lens encoders.
    static constexpr std::size_t lane_count = core::channel_count + 3;
    static constexpr std::array<std::string_view, 3> encoder_names{"zoom", "focus", "iris"};

    enum class Event : std::size_t { lost, reordered, duplicated, malformed };
    static constexpr std::array<std::string_view, 4> event_names{"lost", "reordered", "duplicated",
                                                                 "malformed"};
    // Counts since the start, by Event.
    using EventTotals = std::array<std::uint64_t, event_names.size()>;
    using EventColumns = TimeColumns<CountCell<event_names.size()>>;

    // "x" ... "aperture", then "zoom", "focus", "iris".
    static std::string_view lane_name(std::size_t lane);

    void add_sample(const wire::Observation& sample, double seconds);

    // Takes the source's event counts since the start, as they are at `seconds`: what they
    // grew by since the last call happened then, as far as the report can tell (a sample
    // counts as lost once the monitor gives up on it).
    void count_events(const EventTotals& totals, double seconds);

    using FrameEventColumns = TimeColumns<CountCell<FramePhase::event_names.size()>>;

    // With --frame-rate: a sample arrived `phase_ms` into its frame at `seconds`, when the
    // source's frame events since the start (FramePhase::event_counts) stood at `totals`.
    void add_phase(double seconds, double phase_ms, const FramePhase::EventCounts& totals);

    // A lane is empty until a sample carries it.
    const std::optional<MinMaxSeries>& lane(std::size_t lane) const { return _lanes[lane]; }
    const MinMaxSeries& intervals() const { return _intervals; }
    const IntervalHistogram& histogram() const { return _histogram; }
    const EventColumns& events() const { return _events; }
    // None without --frame-rate.
    const std::optional<MinMaxSeries>& phases() const { return _phases; }
    const FrameEventColumns& frame_events() const { return _frame_events; }

private:
    void _add(std::size_t lane, double seconds, const std::optional<double>& value);

    std::array<std::optional<MinMaxSeries>, lane_count> _lanes;
    MinMaxSeries _intervals;
    IntervalHistogram _histogram;
    std::optional<double> _last_sample;
    EventColumns _events;
    EventTotals _totals{};
    std::optional<MinMaxSeries> _phases;
    FrameEventColumns _frame_events;
    FramePhase::EventCounts _frame_totals{};
};

}  // namespace tools::monitor::report
