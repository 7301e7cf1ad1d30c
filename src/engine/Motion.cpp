#include "engine/Motion.h"

#include <algorithm>
#include <cmath>

#include "core/EscapedText.h"
#include "core/NameTable.h"
#include "core/SplitMix.h"

namespace engine {

namespace {

constexpr double two_pi = 2 * std::numbers::pi;
constexpr double knots_per_period = 4.0;

// The draw at knot `knot` of the seed's walk, in [0, 1). The walk's own start is the seed's
// first splitmix64 output, so that seeds a multiple of the increment apart (as the cameras'
// are) start unrelated streams instead of the same stream shifted by some knots.
double knot_value(std::uint64_t seed, std::int64_t knot) {
    const std::uint64_t start = core::splitmix_mixed(seed + core::splitmix_gamma);
    const std::uint64_t draw =
        core::splitmix_mixed(start + static_cast<std::uint64_t>(knot) * core::splitmix_gamma);
    constexpr double unit = 0x1p-53;  // the top 53 bits fill a double's mantissa exactly
    return static_cast<double>(draw >> 11U) * unit;
}

// 0 at 0 and 1 at 1 with zero first and second derivatives at both ends, and monotonic in
// between, so joined pieces are smooth and stay between their knots.
double ease(double s) { return s * s * s * (s * (s * 6.0 - 15.0) + 10.0); }

double noise_position(std::uint64_t seed, double u) {
    const double knot_position = u * knots_per_period;
    const double floor_position = std::floor(knot_position);
    // Far beyond any clock reading the knots would not fit an integer; clamping there keeps
    // the conversion defined, and a double that large has no fraction left to ease across.
    constexpr double knot_limit = 0x1p62;
    const auto knot =
        static_cast<std::int64_t>(std::clamp(floor_position, -knot_limit, knot_limit));
    const double from = knot_value(seed, knot);
    const double to = knot_value(seed, knot + 1);
    return from + ease(knot_position - floor_position) * (to - from);
}

// Triangle and square read the position within the cycle, u mod 1 in [0, 1).
double cycle_fraction(double u) {
    const double fraction = u - std::floor(u);
    return fraction < 1.0 ? fraction : 0.0;  // u a hair below an integer can round up to 1
}

double triangle_position(double fraction) {
    if (fraction < 0.25) {
        return 0.5 + 2.0 * fraction;
    }
    if (fraction < 0.75) {
        return 1.5 - 2.0 * fraction;
    }
    return 2.0 * fraction - 1.5;
}

}  // namespace

double wave_position(const Wave& wave, double seconds) {
    switch (wave.shape) {
        case WaveShape::sine:
            // Written as an angle, not as 2 pi (seconds / period + phase), so that the
            // default period and phase give the window's sin(seconds) bit for bit.
            return 0.5 + 0.5 * std::sin(seconds * (two_pi / wave.period) + two_pi * wave.phase);
        case WaveShape::triangle:
            return triangle_position(cycle_fraction(seconds / wave.period + wave.phase));
        case WaveShape::square:
            return cycle_fraction(seconds / wave.period + wave.phase) < 0.5 ? 1.0 : 0.0;
        case WaveShape::noise:
            return noise_position(wave.seed, seconds / wave.period + wave.phase);
    }
    return 0.5;  // not reached: every shape returns above
}

std::variant<WaveShape, std::string> parse_wave_shape(std::string_view text) {
    if (const auto index = core::find_named(wave_shape_names, text, &WaveShapeName::name)) {
        return wave_shape_names[*index].shape;
    }
    return core::quoted(text) + " is not " +
           core::names_of(wave_shape_names, &WaveShapeName::name, " or ");
}

}  // namespace engine
