#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/Rate.h"

namespace core {

// House sync: the frame ticks of a studio's video reference and where in each frame a sample
// leaves. Frame n of a rate of N/D falls exactly n·D/N seconds after 1970-01-01 00:00:00 TAI
// (SMPTE's epoch, as PTP counts it), so that a sender and a receiver that know the rate agree
// on every tick without talking. Times are integer nanoseconds on TAI, each the floor of the
// exact time, computed in 128 bits from n alone so that nothing drifts however long a run
// goes. Pure functions and plain data.

// Where in each frame period a sample leaves: a fraction of the period, or a time after the
// tick.
struct Phase {
    enum class Kind { fraction, time };
    Kind kind = Kind::fraction;
    // fraction: billionths of the period, 0 to 999,999,999; time: nanoseconds, at least 0.
    std::int64_t value = 0;

    bool operator==(const Phase&) const = default;
};

// A phase as written: a plain number is a fraction of the period in [0, 1), to the nearest
// billionth ("0.25"); a number with a unit of time is a time after the tick ("2ms", "500us",
// "0.001s"), to the nearest nanosecond. Otherwise a one-line reason. Whether a time is within
// one period is for FrameGrid::make to say.
std::variant<Phase, std::string> parse_phase(std::string_view text);

// An exact time: `ns` whole nanoseconds and `fraction_num`/`fraction_den` of one more
// (fraction_num < fraction_den).
struct ExactTime {
    std::int64_t ns = 0;
    std::uint64_t fraction_num = 0;
    std::uint64_t fraction_den = 1;
};

// A time's place among the frame ticks of a rate N/D (phase 0): the frame it falls in, whose
// tick is at or before it, and how far into that frame, in units of 1/N nanosecond, which
// every tick and every nanosecond is a whole number of.
struct FramePlace {
    std::int64_t frame = 0;
    std::int64_t offset = 0;  // 0 <= offset < D·1e9

    bool operator==(const FramePlace&) const = default;
};

// The place of `tai_ns`, nanoseconds since 1970-01-01 00:00:00 TAI, earlier times too (a time
// before a tick belongs to the frame before it). `rate` above 0.
FramePlace frame_place(Rate rate, std::int64_t tai_ns);

class FrameGrid {
public:
    // The grid of `frame_rate` with `phase`, or a one-line reason: a time phase that is not
    // less than one frame period.
    static std::variant<FrameGrid, std::string> make(Rate frame_rate, Phase phase);

    Rate frame_rate() const { return _rate; }
    Phase phase() const { return _phase; }

    // Frame tick n plus the phase, on TAI.
    ExactTime point(std::uint64_t n) const;
    // The index of the first tick whose point is at or after `tai_ns` (at least 0).
    std::uint64_t first_at_or_after(std::int64_t tai_ns) const;

private:
    FrameGrid(Rate rate, Phase phase) : _rate(rate), _phase(phase) {}

    Rate _rate;
    Phase _phase;
};

// `rate` on a clock that runs `parts_per_billion` fast (negative: slow), exactly: rate ·
// (1e9 + ppb) / 1e9 in lowest terms; none where that needs more than 64 bits.
std::optional<Rate> rate_off_by(Rate rate, std::int64_t parts_per_billion);

}  // namespace core
