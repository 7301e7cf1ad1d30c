#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/FrameGrid.h"
#include "core/LeapSeconds.h"
#include "core/Rate.h"

namespace tools::monitor {

// Video frame ticks on the SMPTE epoch, as the sender's house sync puts them
// (core::FrameGrid): frame n of a rate num/den starts exactly n·den/num seconds after
// 1970-01-01 00:00:00 TAI. Where a time falls among them is worked out in 128-bit integers,
// never in floating point: a 59.94 frame is 1001/60000 s, which no number of nanoseconds is,
// and a time in 2026 is 1.8·10^18 ns, so rounding would build up into microseconds over the
// day. Plain data.
class FrameClock {
public:
    // A time's place among the ticks: the frame it falls in, and how far into it, in units of
    // 1/num nanosecond (0 <= offset < units_per_frame()).
    using Place = core::FramePlace;

    explicit FrameClock(core::Rate rate) : _rate(rate) {}

    core::Rate rate() const { return _rate; }

    // The place of `tai_ns`, nanoseconds since 1970-01-01 00:00:00 TAI (earlier times too).
    Place place(std::int64_t tai_ns) const;

    // A frame's length in the units of Place::offset: den·10^9.
    std::int64_t units_per_frame() const;
    // A frame's length in milliseconds, as near as a double comes.
    double frame_ms() const { return double(_rate.den) * 1e3 / double(_rate.num); }

    // How far into its frame a place is, as a fraction of the frame (0 to 1) and in
    // milliseconds, as near as a double comes.
    double fraction(const Place& place) const;
    double offset_ms(const Place& place) const;
    // Which of `bins` equal parts of the frame the place falls in, exactly.
    std::size_t bin(const Place& place, std::size_t bins) const;

private:
    core::Rate _rate;
};

// Receive times, which count UTC (the kernel's CLOCK_REALTIME, a capture's timestamps), taken
// to TAI by TAI − UTC at each time: from a leap-second list where one was read, so that a
// capture from before 2017 is read with that day's count, else one count for the whole run.
// In the second a leap second is inserted, which the real-time clock counts twice, a time
// comes out a second early. Plain data.
class TaiScale {
public:
    // TAI − UTC of `seconds` at every time.
    static TaiScale fixed(std::int64_t seconds);
    // TAI − UTC at each time by `table`; before its first step, that step's count.
    static TaiScale listed(core::LeapSecondTable table);

    // TAI − UTC, in seconds, at `utc_ns` (nanoseconds since 1970-01-01 00:00:00 UTC).
    std::int64_t tai_minus_utc_s(std::int64_t utc_ns) const;
    std::int64_t tai_ns(std::int64_t utc_ns) const {
        return utc_ns + tai_minus_utc_s(utc_ns) * 1'000'000'000;
    }

private:
    std::int64_t _fixed = 0;
    std::optional<core::LeapSecondTable> _table;
};

// The scale as this machine knows it: tzdata's leap-seconds.list (core::system_leap_second_list)
// where it can be read, with, in `caveat`, why it may be out of date (it has expired); else
// the kernel's count (core::kernel_tai_offset) for the whole run. A one-line reason where
// neither gives it.
struct KnownTaiScale {
    TaiScale scale;
    std::string caveat;  // empty, or one line to warn with
};
std::variant<KnownTaiScale, std::string> known_tai_scale();

}  // namespace tools::monitor
