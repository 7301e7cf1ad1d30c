#pragma once

#include <cstdint>
#include <optional>

#include "core/Rate.h"

// The SMPTE timecode of a moment: the frames counted since midnight UTC at an exact frame
// rate, labelled as hours, minutes, seconds and frames. Pure functions.
namespace wire::opentrackio {

// The largest numerator and denominator of a rational (a rate) that a sample may carry.
inline constexpr std::uint64_t largest_rational_num = 2'147'483'647;
inline constexpr std::uint64_t largest_rational_den = 4'294'967'295;

struct Timecode {
    int hours = 0;  // 0-23
    int minutes = 0;
    int seconds = 0;
    int frames = 0;         // 0-119
    core::Rate rate{0, 1};  // the timecode's frame rate, in lowest terms
    bool drop_frame = false;
    // Which sample of its frame, when samples come faster than 120 frames a second.
    std::optional<std::uint32_t> sub_frame;

    bool operator==(const Timecode&) const = default;
};

// The timecode of the sample due at `unix_ns` in a stream of `rate` samples a
// second. Frames are counted at the exact rate from midnight UTC; 30000/1001 and 60000/1001
// are labelled drop-frame (frame numbers 0-1, or 0-3, skipped at each minute but every
// tenth); every other rate is labelled with its whole number of frames a second rounded up,
// so 24000/1001 counts 0-23. A rate above 120 counts frames of k samples, k the smallest
// whole number from ceil(rate/120) to twice that which makes the frame rate whole (1000 gives
// 100 frames of 10), else ceil(rate/120); each sample's place in its frame is its sub-frame.
// The hours wrap at 24, as a drop-frame day is a few frames short of a real one. Empty for a
// time before 1970 or a rate beyond 2147483647/4294967295.
std::optional<Timecode> timecode_at(std::int64_t unix_ns, core::Rate rate);

// Labels `timecode`, whose rate and drop_frame are set, as frame `frame` since midnight
// (counted at that rate): its hours, minutes, seconds and frames, drop-frame numbers skipped.
// A rate with a zero in it leaves `timecode` as it is.
void label_frame(std::uint64_t frame, Timecode& timecode);

}  // namespace wire::opentrackio
