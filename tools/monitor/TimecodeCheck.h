#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wire/Observation.h"
#include "wire/opentrackio/Timecode.h"

namespace tools::monitor {

// How a stream's timecodes (OpenTrackIO's timing.timecode) held up: each against the one
// before it and against the sample's own timestamp. Each first example names the sample by
// its sequence number and says what was expected instead.
struct TimecodeFigures {
    std::uint64_t checked = 0;  // samples with a timecode
    // The timecode moved on by more, or other, than the sequence did: "sequence 1800:
    // 00:01:00;04 after 00:00:59;29, expected 00:01:00;02".
    std::uint64_t skipped = 0;
    // The same timecode as the sample before, though the sequence moved on.
    std::uint64_t repeated = 0;
    // Not the timecode of the sample's sampleTimestamp at its sampleRate, on the stream's
    // timescale (UTC, or TAI less TAI - UTC).
    std::uint64_t disagreeing = 0;
    std::string first_skipped;  // empty: none yet
    std::string first_repeated;
    std::string first_disagreeing;

    std::uint64_t faults() const { return skipped + repeated + disagreeing; }
};

// "00:01:00;02" (drop-frame writes ";" before the frames), with ".3" for a sub-frame.
std::string timecode_text(const wire::opentrackio::Timecode& timecode);

// Checks one OpenTrackIO stream's timecodes as its samples come, as the sender writes them:
// frames counted from midnight at the timecode's frame rate, drop-frame at 30000/1001 and
// 60000/1001 (frames 0 and 1, or 0 to 3, left out of each minute but every tenth), and above
// 120 samples a second several samples to a frame, told apart by the sub-frame.
//
// - Skips and repeats go by the sequence number: a sample n numbers after the one before
//   must be n samples further on, so that what the network lost is no skip; a sample the
//   sequence does not move on from (a copy, one that came late) is let be. Midnight, where
//   the count starts again from 00:00:00:00, is no skip.
// - The timestamp: the timecode must be timecode_at(sampleTimestamp, sampleRate) on the
//   stream's timescale, which the first sample that agrees on UTC, or on TAI less
//   `tai_minus_utc_s`, settles for the stream's life.
// A sample without a sampleRate is checked against neither (nor is the next against it), as
// its frame may hold several samples; one without a sampleTimestamp against the one before
// only.
// Plain data, used from one thread; it allocates only for the first examples.
class TimecodeCheck {
public:
    explicit TimecodeCheck(std::optional<std::int64_t> tai_minus_utc_s = std::nullopt)
        : _tai_minus_utc_s(tai_minus_utc_s) {}

    void add(const wire::Observation& sample);

    // None until a sample with a timecode came.
    std::optional<TimecodeFigures> figures() const;

private:
    struct Previous {
        std::uint64_t position;  // samples since midnight, as the timecode counts them
        std::optional<std::uint64_t> sequence;
        wire::opentrackio::Timecode timecode;
    };

    void _check_step(const wire::Observation& sample, const wire::opentrackio::Timecode& timecode,
                     std::optional<std::uint64_t> per_frame);
    void _check_timestamp(const wire::Observation& sample,
                          const wire::opentrackio::Timecode& timecode, core::Rate sample_rate);

    std::optional<std::int64_t> _tai_minus_utc_s;
    TimecodeFigures _figures;
    std::optional<Previous> _previous;
    std::optional<Previous> _in_step;  // the latest sample that was where it was expected
    std::optional<std::int64_t> _timescale_offset_ns;  // settled: 0 (UTC) or TAI - UTC
};

}  // namespace tools::monitor
