#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace core {

// TAI − UTC now: how far PTP's timescale, which counts TAI seconds since 1970-01-01 TAI, runs
// ahead of the real-time clock, which counts UTC (37 s since 2017). A tool reads it once at
// its start, never per sample, so a leap second during a run is not followed. Safe to call
// from any thread; reads the clocks and perhaps one file.

struct TaiOffset {
    std::int64_t seconds = 0;
    // Empty, or in one line why the count may be out of date: an expired list.
    std::string caveat;
};

// The kernel's TAI offset, CLOCK_TAI less CLOCK_REALTIME, when that is a whole number of
// seconds other than 0; 0 is the kernel's own "not known", which it keeps until a clock
// daemon (ptp4l, chrony with leapsectz) sets it.
std::optional<std::int64_t> kernel_tai_offset();

// The UTC date of `unix_s`, "2026-06-28", as the caveats about a list's dates say it.
std::string utc_date_text(std::int64_t unix_s);

// The leap-second list of tzdata: $TZDIR/leap-seconds.list where TZDIR is set, as the C
// library finds its time zone files, else /usr/share/zoneinfo/leap-seconds.list.
std::string system_leap_second_list();

// TAI − UTC at `now_unix_s` by the list at `path` (see LeapSeconds.h), or a one-line reason
// naming the file: it cannot be read, is malformed, or begins after `now_unix_s`. A list that
// has expired still gives its count, with a caveat that says so: a leap second announced
// since would be missing from it, and none has been since 2016.
std::variant<TaiOffset, std::string> tai_offset_from_list(const std::string& path,
                                                          std::int64_t now_unix_s);

// The kernel's offset where it knows it, else the system list's for now; a one-line reason
// when neither gives it.
std::variant<TaiOffset, std::string> current_tai_offset();

}  // namespace core
