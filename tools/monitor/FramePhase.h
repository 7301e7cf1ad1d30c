#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "FrameClock.h"
#include "core/Rate.h"

namespace tools::monitor {

// Samples counted into consecutive slots of time (frames, or a receiver's reads), from the
// first sample's slot to the latest's. A sample whose slot is before the latest (an arrival
// time that goes back, as a merged capture's may) counts in the latest. Plain data.
class SlotTally {
public:
    void add(std::int64_t slot);

    std::uint64_t slots() const { return _latest ? std::uint64_t(*_latest - _first) + 1 : 0; }
    std::uint64_t empty() const { return _empty; }
    // Slots that two or more samples fell into, and the samples beyond the first in a slot.
    std::uint64_t crowded() const { return _crowded; }
    std::uint64_t extra() const { return _extra; }

private:
    std::int64_t _first = 0;
    std::optional<std::int64_t> _latest;
    std::uint64_t _in_latest = 0;
    std::uint64_t _empty = 0;
    std::uint64_t _crowded = 0;
    std::uint64_t _extra = 0;
};

// Where in the video frame a stream's samples arrive (see FramePhase).
struct FramePhaseReport {
    static constexpr std::size_t bins = 100;

    // Percentiles (nearest rank), least and greatest.
    struct Spread {
        double p1;
        double p50;
        double p99;
        double min;
        double max;
    };

    core::Rate frame_rate;
    double frame_ms = 0.0;
    double receiver_delay_ms = 0.0;
    std::uint64_t samples = 0;
    // Of the latest `FramePhase::phase_history` samples, how far into its frame each arrived:
    // as a fraction of the frame (0 to 1) and in milliseconds; none before a sample.
    std::optional<Spread> phase;
    std::optional<Spread> phase_ms;
    std::uint64_t phase_samples = 0;  // how many the spreads are of
    // Every sample of the run by phase: bin b holds those b/bins to (b+1)/bins into the frame.
    std::array<std::uint64_t, bins> histogram{};
    // From the first sample's frame to the latest's: frames in all, frames no sample arrived
    // in, and frames two or more arrived in.
    std::uint64_t frames = 0;
    std::uint64_t frames_without_sample = 0;
    std::uint64_t frames_with_two_or_more = 0;
    // A receiver that reads at each tick less the receiver delay and takes the newest sample
    // that arrived before then: its reads from the first sample's to the latest's, the reads
    // that found nothing new (it repeats a sample) and the samples it never took (skipped).
    std::uint64_t receiver_reads = 0;
    std::uint64_t receiver_repeats = 0;
    std::uint64_t receiver_skipped = 0;
};

// Where in the frame each sample of a stream arrives, against frame ticks on the SMPTE epoch
// (see FrameClock), and what a receiver locked to those ticks makes of the stream: frames that
// get no sample or two, reads that repeat a sample or skip one. A free-running sender walks
// through the frame; one locked to the ticks arrives at one phase, give or take its jitter.
// A sample that arrives exactly on a tick is in the frame that tick starts, at phase 0; a
// receiver that reads at that instant reads before it. Memory stays the same however long the
// run. Plain data, used from one thread.
class FramePhase {
public:
    // The spreads are of the latest so many samples, as SourceStats's intervals are.
    static constexpr std::size_t phase_history = 500;

    // `receiver_delay_ns`: how long before each tick the simulated receiver reads, 0 or more.
    FramePhase(FrameClock clock, std::int64_t receiver_delay_ns);

    // One sample, complete at `tai_ns`: nanoseconds since 1970-01-01 00:00:00 TAI. Returns its
    // place among the ticks.
    FrameClock::Place add(std::int64_t tai_ns);

    const FrameClock& clock() const { return _clock; }
    FramePhaseReport report() const;

    // The counts of report() that are events in time, as cheap to ask as add() is: for a
    // timeline. In the order of `event_names`.
    static constexpr std::array<std::string_view, 4> event_names{
        "frames without a sample", "frames with two or more", "receiver repeats",
        "receiver skipped"};
    using EventCounts = std::array<std::uint64_t, event_names.size()>;
    EventCounts event_counts() const {
        return {_frames.empty(), _frames.crowded(), _reads.empty(), _reads.extra()};
    }

private:
    FrameClock _clock;
    std::int64_t _receiver_delay_ns;
    std::uint64_t _samples = 0;
    std::deque<std::int64_t> _offsets;  // the latest samples' FrameClock::Place::offset
    std::array<std::uint64_t, FramePhaseReport::bins> _histogram{};
    SlotTally _frames;
    SlotTally _reads;
};

}  // namespace tools::monitor
