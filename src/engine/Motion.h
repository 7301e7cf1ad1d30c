#pragma once

#include <array>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

// The shared wave every moving channel of a camera follows: its position in [0, 1] at a
// moment. A pure function of its inputs, safe to call from any thread; it allocates nothing
// and cannot fail. The period must be finite and above zero and the phase finite; whoever
// reads them from a user checks that.
//
// Shapes, all on one phase convention so that switching the shape keeps the rhythm. With
// u = seconds / period + phase (phase in periods, so 0.25 is a quarter period ahead):
// - sine:     0.5 + 0.5 sin(2 pi u); 0.5 at u = 0 rising, 1 at a quarter, 0 at three
//             quarters. With the default period and no phase this is exactly the window's
//             0.5 + 0.5 sin(t), bit for bit, because 2 pi / period is then exactly 1.
// - triangle: 0.5 at u = 0 rising in straight lines to 1 at a quarter, down to 0 at three
//             quarters, back to 0.5 at a whole period: the sine with its curves made straight.
// - square:   1 for the first half of each period (u mod 1 in [0, 0.5)), 0 for the second:
//             high while the sine is above its middle.
// - noise:    a smooth random walk. A value in [0, 1) drawn from the seed at every knot
//             u = n / 4 (four knots per period), joined by a quintic ease curve, so the walk
//             is continuous with a continuous slope and never leaves the range of its two
//             neighbouring knots. The draw is splitmix64 arithmetic on (seed, n), not a
//             standard-library distribution, so a seed gives the same walk on every
//             machine and library version.

enum class WaveShape { sine, triangle, square, noise };

struct WaveShapeName {
    std::string_view name;
    WaveShape shape;
};

inline constexpr std::array<WaveShapeName, 4> wave_shape_names{{
    {"sine", WaveShape::sine},
    {"triangle", WaveShape::triangle},
    {"square", WaveShape::square},
    {"noise", WaveShape::noise},
}};

// A shape of `wave_shape_names` by its name, or a one-line reason that lists them.
std::variant<WaveShape, std::string> parse_wave_shape(std::string_view text);

struct Wave {
    WaveShape shape = WaveShape::sine;
    double period = 2 * std::numbers::pi;  // seconds for one cycle (noise: four knots)
    double phase = 0.0;                    // in periods, added to seconds / period
    std::uint64_t seed = 0;                // noise only
};

// The wave's position in [0, 1] at `seconds` on the clock that drives it.
double wave_position(const Wave& wave, double seconds);

}  // namespace engine
