#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FramePhase.h"
#include "NominalRates.h"
#include "RateFit.h"
#include "SequenceTracker.h"
#include "TimecodeCheck.h"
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
        core::Rate rate;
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

// Loss inferred from arrival times, for a stream whose samples carry no number that counts
// them (FreeD, or a counter shared with other destinations): each interval is taken as the
// whole number of sample periods nearest to it, at the rate fitted so far, and every period
// that no sample came in counts as lost.
struct EstimatedLoss {
    std::uint64_t lost = 0;
    // Samples that came within half a period of the one before and said the same: copies of
    // it (FreeD carries no counter to tell them by), off the stream's timeline.
    std::uint64_t duplicated = 0;
    std::uint64_t silences = 0;  // intervals of more than one period
    double longest_silence_ms = 0.0;
    std::vector<double> recent_silences_ms;  // the latest `SourceStats::recent_silences`
};

// How a source's own timestamps (OpenTrackIO's sampleTimestamp) stand to their receive times
// on the real-time clock, which counts UTC: the median of timestamp − receive time over the
// latest `SourceStats::interval_history` samples. A sender on PTP's timescale, TAI, shows
// TAI − UTC (37 s since 2017) and the network's delay; one on UTC shows about 0.
struct TimestampOffset {
    // Within how many seconds of TAI − UTC, or of 0, the offset tells the timescale: room for
    // the network's delay and for two machines' clocks that are set apart.
    static constexpr double timescale_tolerance_s = 0.5;

    double median_s;
    std::optional<std::int64_t> tai_minus_utc_s;  // as this machine knows it; none: unknown

    // The timescale the sender counts in by the offset: "tai", "utc", or empty when it is near
    // neither (or TAI − UTC is unknown and it is not near 0).
    std::string_view timescale() const;
};

// What one source has sent: in the last second and over the whole run so far. The same
// figures for every format.
struct SourceReport {
    std::uint64_t samples_per_second = 0;  // since the previous report, at least a second
    std::uint64_t constants_per_second = 0;
    std::uint64_t samples_total = 0;
    std::uint64_t constants_total = 0;         // constants messages: the text format's only
    std::optional<IntervalSummary> intervals;  // over the latest `SourceStats::interval_history`
    std::optional<double> longest_silence_ms;  // between two samples, over the whole run
    // Since the first sample, or since the sequence last started over; none before a second
    // of samples.
    std::optional<RateSummary> rate;
    std::optional<JitterSummary> jitter;  // over the same intervals as `intervals`
    // Where the samples carry a sequence number; `pending` is provisional.
    std::optional<SequenceFigures> sequence;
    // Of the lost samples, those some segments of which came (OpenTrackIO): the network lost
    // the rest.
    std::uint64_t incomplete_samples = 0;
    // Where no sequence counts the samples, once a rate is measured.
    std::optional<EstimatedLoss> lost_estimated;
    std::uint64_t malformed = 0;
    // Keyed by the decoders' reasons, which live as long as the program.
    std::map<std::string_view, std::uint64_t> malformed_by_reason;
    std::optional<wire::Fault> last_malformed;
    // Every datagram this row stands for, by what it was: a sample, constants, a segment (of
    // an OpenTrackIO sample still to come together), other (of no format) or refused for a
    // reason.
    std::uint64_t datagrams = 0;
    std::array<std::uint64_t, 4> datagrams_read{};  // samples, constants, segments, other
    std::map<std::string_view, std::uint64_t> datagrams_refused;  // by reason

    // The datagrams by kind as reports name them: "sample", "constants", "segment" and each
    // reason, in the order of their names, those that came only.
    std::map<std::string, std::uint64_t> datagrams_by_kind() const;
    // Datagrams per sample read: more than one where samples come in segments.
    std::optional<double> segments_per_sample() const;
    std::optional<wire::ChannelValues> latest_values;
    std::optional<wire::LensEncoders> latest_encoders;
    std::optional<std::uint16_t> latest_user_bits;
    std::optional<TimestampOffset> timestamp_offset;  // where the samples carry a timestamp
    std::optional<TimecodeFigures> timecode;          // where the samples carry a timecode
    // The latest sample's version and encoding, where its format has them (static text).
    std::string_view protocol_version;
    std::string_view encoding;
    // What the latest sample says beyond the channels, as wire::Observation words it: its
    // transforms by id, its other lens fields and its clock's synchronisation; empty if nothing.
    std::string latest_transforms;
    std::string latest_lens;
    std::string latest_synchronization;
    // The same as objects (wire::Observation::details); null if nothing.
    std::shared_ptr<const nlohmann::ordered_json> latest_details;
    // Where in the video frame the samples arrive, with --frame-rate only: the Reporter's,
    // beside these figures.
    std::optional<FramePhaseReport> frame_phase;
};

// Keeps the figures of one source from the datagrams it sends. Plain data, used from one
// thread.
//
// The sample rate is fitted to the samples' arrivals against their periods (see RateFit). A
// period is numbered by the sequence, so that lost datagrams do not slow the rate, as long as
// the sequence counts this stream's samples: most of its steps are one. Otherwise (FreeD, or
// a counter shared with other destinations, as the window's) each interval is taken as the
// nearest whole number of periods at the rate fitted so far. A sequence that goes back beyond
// the reordering window means the sender started over, and so does the measurement.
class SourceStats {
public:
    static constexpr std::size_t interval_history = 500;      // ten seconds at fifty per second
    static constexpr double shortest_rate_measurement = 1.0;  // seconds of samples
    static constexpr std::size_t recent_silences = 8;

    // `sequence_modulus`: where the format's sequence numbers wrap (wire::sequence_modulus).
    // `tai_minus_utc_s`: TAI − UTC today, which tells what a timestamp offset means; none
    // where this machine does not know it.
    explicit SourceStats(std::uint64_t sequence_modulus = 0,
                         std::optional<std::int64_t> tai_minus_utc_s = std::nullopt);

    // `arrival` in seconds on the clock of the receive times: the real-time clock, or a
    // capture's own times.
    void add(const wire::Decoded& decoded, double arrival);

    // Counts a datagram this row stands for, under what it was: its kind, and the reason it
    // was refused for.
    void count_datagram(wire::DatagramReader::Kind kind, std::string_view reason,
                        std::uint64_t count = 1);

    // Counts samples given up with some of their segments missing.
    void count_incomplete(std::uint64_t samples) { _report.incomplete_samples += samples; }

    // The figures at `now`; the rates cover the time since the previous call. With `final`,
    // the stream has ended: what is still missing is lost.
    SourceReport report(double now, bool final = false);

    bool any_malformed() const { return _report.malformed > 0; }

    // What went wrong with the stream so far, as cheap to ask as add() is: for a timeline.
    struct EventCounts {
        std::uint64_t lost = 0;  // by the sequence where it counts the samples, else estimated
        std::uint64_t reordered = 0;
        std::uint64_t duplicated = 0;
        std::uint64_t malformed = 0;
    };
    EventCounts event_counts() const;

private:
    void _add_sample(const wire::Observation& sample, double arrival);
    // `repeat`: the sample says what the one before it said, as a repeated datagram does.
    void _infer_period(double arrival, bool repeat);
    // Places a sample `interval` seconds after the one before it on the inferred periods.
    void _place(double arrival, double interval, bool repeat);
    bool _sequence_counts_samples() const;
    std::optional<RateSummary> _rate() const;
    std::optional<JitterSummary> _jitter(const std::optional<RateSummary>& rate) const;

    SourceReport _report;  // without what `report` works out
    // Arrivals of the last second or so, for the rates.
    std::deque<double> _recent_samples;
    std::deque<double> _recent_constants;
    std::optional<double> _last_sample_arrival;
    std::optional<double> _previous_report;
    // Between one sample and the next: how long, and how many periods it spans by the
    // sequence (0 when the sequence did not step forward or is not carried).
    struct SampleInterval {
        double ms;
        std::uint64_t sequence_step;
        bool same = false;  // the sample says what the one before it said
    };
    std::deque<SampleInterval> _intervals;
    // Timestamp − arrival of the latest samples that carry a timestamp, in seconds.
    std::deque<double> _timestamp_offsets;
    std::optional<std::int64_t> _tai_minus_utc_s;
    TimecodeCheck _timecode;

    std::uint64_t _sequence_modulus;
    std::optional<SequenceTracker> _sequence;
    RateFit _fit_by_sequence;  // since the sequence's latest start
    // Periods inferred from arrival times, for streams without a counting sequence.
    RateFit _fit_by_arrival;
    static constexpr std::size_t first_arrivals = 16;
    // Until there are `first_arrivals`: each one's time, and whether it said what the one
    // before it said.
    std::vector<std::pair<double, bool>> _first_arrivals;
    double _first_period = 0.0;  // their median interval, in seconds
    std::uint64_t _inferred_period = 0;
    std::uint64_t _periods_filled = 0;
    std::uint64_t _skipped_periods = 0;  // by the latest interval, and not filled since
    EstimatedLoss _estimated;
};

}  // namespace tools::monitor
