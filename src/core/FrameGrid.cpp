/*
 * Places frame ticks on the TAI time line in integer arithmetic and reads the phase that shifts
 * them. A written phase becomes billionths of a period or nanoseconds; the factory then checks a
 * time against the rate, since its upper limit depends on the period. The search for a tick starts
 * from the grid without phase and then tests the phased point. Products are formed in 128 bits
 * before the division, so precision is not lost on the way.
 */
#include "core/FrameGrid.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace core {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::int64_t billion = 1'000'000'000;

// Whether the text ends in a unit of time rather than a digit.
bool has_unit(std::string_view text) {
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text.back())) != 0;
}

// Euclid's algorithm written out, since std::gcd need not accept a 128-bit type.
Wide gcd_wide(Wide a, Wide b) {
    while (b != 0) {
        const Wide rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

}  // namespace

std::variant<Phase, std::string> parse_phase(std::string_view text) {
    if (has_unit(text)) {
        const std::optional<double> ms = parse_quantity(text, Quantity::milliseconds);
        if (!ms) {
            return quoted(text) +
                   " is neither a fraction of the frame period nor a time such as "
                   "2ms or 500us";
        }
        if (*ms < 0.0) {
            return "phase " + quoted(text) + " is below 0";
        }
        // Far beyond any frame period; FrameGrid::make refuses it for its period.
        if (*ms > 1e9) {
            return "phase " + quoted(text) + " is longer than any frame period";
        }
        // The cap above keeps the product within 1e15, which fits 64 bits: "2ms" gives 2, then
        // 2,000,000 ns.
        return Phase{Phase::Kind::time, std::int64_t(std::llround(*ms * 1e6))};
    }
    const std::optional<double> fraction = parse_number(text);
    if (!fraction) {
        return quoted(text) +
               " is neither a fraction of the frame period nor a time such as 2ms or 500us";
    }
    if (*fraction < 0.0 || *fraction >= 1.0) {
        return "phase " + quoted(text) + " is not a fraction of the frame period from 0 up to 1";
    }
    const auto billionths = std::int64_t(std::llround(*fraction * double(billion)));
    // A fraction below 1 can still round up to the next tick: 0.9999999999 becomes 1,000,000,000
    // billionths.
    if (billionths >= billion) {
        return "phase " + quoted(text) + " is a whole frame period to the nearest billionth";
    }
    return Phase{Phase::Kind::fraction, billionths};
}

std::variant<FrameGrid, std::string> FrameGrid::make(Rate frame_rate, Phase phase) {
    if (frame_rate.num == 0 || frame_rate.den == 0) {
        return std::string("the frame rate is not above 0");
    }
    if (phase.value < 0) {
        return std::string("the phase is below 0");
    }
    // A time phase under one period: phase·N < D·1e9.
    if (phase.kind == Phase::Kind::time &&
        Wide(phase.value) * frame_rate.num >= Wide(frame_rate.den) * billion) {
        return "the phase " + std::to_string(phase.value) +
               " ns is not less than one frame period at " + frame_rate.text() + ", " +
               std::to_string(sample_offset_ns(frame_rate, 1)) + " ns";
    }
    return FrameGrid(frame_rate, phase);
}

ExactTime FrameGrid::point(std::uint64_t n) const {
    // Tick n is n·D·1e9/N ns; the phase adds f·D/N ns (f billionths of the period) or its
    // time. Either way the sum is X/N ns.
    const Wide x = _phase.kind == Phase::Kind::fraction
                       ? Wide(_rate.den) * (Wide(n) * billion + Wide(_phase.value))
                       : Wide(n) * _rate.den * billion + Wide(_phase.value) * _rate.num;
    // At 60000/1001 with no phase, tick 1 has X = 1,001,000,000,000, so 16,683,333 whole ns and
    // 20,000/60,000 of another.
    return {std::int64_t(x / _rate.num), std::uint64_t(x % _rate.num), _rate.num};
}

FramePlace frame_place(Rate rate, std::int64_t tai_ns) {
    __extension__ using SignedWide = __int128;
    const SignedWide scaled = SignedWide(tai_ns) * SignedWide(rate.num);
    const SignedWide per_frame = SignedWide(rate.den) * billion;
    SignedWide frame = scaled / per_frame;
    SignedWide offset = scaled % per_frame;
    // Division truncates towards zero, so times before the epoch need a step down: at 50/1, -1 ns
    // first gives frame 0 and offset -50, then frame -1 and 999,999,950.
    if (offset < 0) {
        offset += per_frame;
        --frame;
    }
    return {std::int64_t(frame), std::int64_t(offset)};
}

std::uint64_t FrameGrid::first_at_or_after(std::int64_t tai_ns) const {
    // Point 0 is never before 0, as the phase is not negative; returning here also keeps negative
    // frames out of the unsigned cast.
    if (tai_ns <= 0) {
        return 0;
    }
    // The tick at or before `tai_ns`; its point may still be before it, the next one's not.
    const auto n = std::uint64_t(frame_place(_rate, tai_ns).frame);
    const ExactTime at = point(n);
    // Comparing the floor is enough because tai_ns is whole: a point at 100.5 ns is after 100 but
    // before 101.
    return at.ns >= tai_ns ? n : n + 1;
}

std::optional<Rate> rate_off_by(Rate rate, std::int64_t parts_per_billion) {
    // From here down the factor is zero or negative, and the unsigned cast below would wrap a
    // negative one.
    if (parts_per_billion <= -billion) {
        return std::nullopt;
    }
    Wide num = Wide(rate.num) * Wide(billion + parts_per_billion);
    Wide den = Wide(rate.den) * billion;
    // 50/1 at +1000 ppb is 50,000,050,000/1,000,000,000, which reduces to 1,000,001/20,000; the
    // 64-bit check comes after this so that it judges the lowest terms.
    const Wide divisor = gcd_wide(num, den);
    num /= divisor;
    den /= divisor;
    constexpr Wide most = std::numeric_limits<std::uint64_t>::max();
    if (num > most || den > most) {
        return std::nullopt;
    }
    return Rate{std::uint64_t(num), std::uint64_t(den)};
}

}  // namespace core
