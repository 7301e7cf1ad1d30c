#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core {

// TAI − UTC over time, as the IERS leap-second list gives it: the file that tzdata installs as
// /usr/share/zoneinfo/leap-seconds.list. Its lines that do not start with '#' each hold a
// time, in seconds since 1900-01-01 (the NTP epoch), and TAI − UTC from that time on, in
// seconds, perhaps followed by a '#' comment; its "#@" line holds the time, on the same
// epoch, after which it says nothing, because a leap second announced later is not in it.
// Every other '#' line is a comment; the "#h" hash is not checked. Pure functions.

// Seconds from 1900-01-01 (NTP's epoch) to 1970-01-01 (the Unix epoch).
inline constexpr std::int64_t ntp_to_unix_s = 2'208'988'800;

struct LeapSecondTable {
    struct Step {
        std::int64_t from_unix_s;      // the time it takes effect, in seconds since 1970 UTC
        std::int64_t tai_minus_utc_s;  // TAI − UTC from then on
    };
    std::vector<Step> steps;  // in time order, at least one
    std::int64_t expires_unix_s = 0;

    // TAI − UTC at `unix_s`; none before the first step.
    std::optional<std::int64_t> tai_minus_utc_at(std::int64_t unix_s) const;
};

// The table the list's text holds, or a one-line reason naming the line at fault: "line 7:
// \"2272060800 ten\" is not a time and a count of seconds".
std::variant<LeapSecondTable, std::string> parse_leap_seconds(std::string_view text);

}  // namespace core
