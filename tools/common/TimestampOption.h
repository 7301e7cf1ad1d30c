#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/Options.h"

// --timestamps: the timescale of OpenTrackIO's timing.sampleTimestamp, for every tool that
// encodes OpenTrackIO. PTP counts TAI seconds, and the schema calls the field a PTP
// timestamp, so TAI is the default; UTC is the real-time clock as it is.
namespace tools {

enum class Timescale { tai, utc };

// In the order of Timescale.
inline constexpr std::array timescale_names{std::string_view("tai"), std::string_view("utc")};

namespace option {

inline constexpr Option timestamps{
    .name = "timestamps",
    .value = "TIMESCALE",
    .help =
        "opentrackio: the timescale of sampleTimestamp: tai, PTP's (default), the real-time "
        "clock plus TAI-UTC from the kernel's CLOCK_TAI where it knows it, else from tzdata's "
        "leap-seconds.list (in $TZDIR if set), read once at the start; or utc, the real-time "
        "clock as it is. The timecode is the time of day in UTC either way.",
    .choices = [] { return choices_of(timescale_names); }};

}  // namespace option

// What sampleTimestamp adds to the real-time clock, as option::timestamps chooses.
struct TimestampOffset {
    std::int64_t seconds = 0;  // TAI − UTC for tai, 0 for utc
    // Empty, or one line for the operator on why TAI − UTC may be out of date.
    std::string caveat;
};

// The offset for the timescale the command line gives (tai when it gives none), or a one-line
// reason naming the option when TAI − UTC is not known here. Reads the clocks, and perhaps
// the leap-second list, once: call it at the start only.
std::variant<TimestampOffset, std::string> read_timestamp_offset(const CommandLine& line);

}  // namespace tools
