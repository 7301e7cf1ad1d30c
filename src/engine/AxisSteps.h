#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/TrackingFrame.h"
#include "engine/CameraModel.h"

// Axis checks (--motion axes): one channel at a time goes from its rest to +A, back to rest
// and to -A, each held for a second, so that a receiver's sign, axis order and units show one
// by one. Every other channel stays at its rest meanwhile. Pure data and functions, safe from
// any thread; nothing here throws but std::bad_alloc.
//
// - Rest: 0 for positions and angles; for a lens channel the middle of its limits (its
//   --move limits, else its defaults), so that focal length and focus distance stay valid.
// - A: per kind of channel, `AxisAmplitudes`: metres for positions, degrees for angles, and
//   for the lens a share of half the limits' span, so that 1 reaches the limits themselves.
// - Angles take two more steps, +179 then -179 degrees: 2 degrees further the same way across
//   the +-180 seam, which a receiver that does not wrap shows as 358 degrees back.
// - Steps follow each other in the order of `core::channels`, then start again.
namespace engine {

struct AxisAmplitudes {
    double position = 1.0;  // metres
    double angle = 30.0;    // degrees
    double lens = 1.0;      // share of half the limits' span
};

// The kinds --axes-amplitude names, each with its bounds: above `above`, at most `at_most`.
struct AxisAmplitudeKind {
    std::string_view name;
    double AxisAmplitudes::*amplitude;
    double above;
    double at_most;
    std::string_view unit;  // as help and refusals write it after a value
};

inline constexpr std::array<AxisAmplitudeKind, 3> axis_amplitude_kinds{{
    {"position", &AxisAmplitudes::position, 0.0, 100.0, " m"},
    {"angle", &AxisAmplitudes::angle, 0.0, 179.0, " degrees"},
    {"lens", &AxisAmplitudes::lens, 0.0, 1.0, " of half the limits' span"},
}};

// "angle=30,position=0.5": any of the kinds, each at most once, the others at their
// defaults; or a one-line reason.
std::variant<AxisAmplitudes, std::string> parse_axis_amplitudes(std::string_view text);

inline constexpr double axis_seam_degrees = 179.0;
inline constexpr double axis_step_seconds = 1.0;

struct AxisStep {
    enum class Role { rest, plus, minus, seam_plus, seam_minus };

    std::size_t channel;  // position in `core::channels`
    Role role;
    double value;      // what the channel carries during the step
    std::string name;  // the truth file's step column: "pan +30", "x 0", "foclen 100"
};

struct AxisPlan {
    std::vector<AxisStep> steps;  // never empty
    std::array<double, core::channel_count> rest{};
    std::array<core::ChannelLimits, core::channel_count> limits{};
};

// The steps of every channel `checked` says, in `core::channels` order (none: all of them),
// the lens ones about the middle of `limits`.
AxisPlan axis_plan(const std::array<bool, core::channel_count>& checked,
                   const AxisAmplitudes& amplitudes,
                   const std::array<core::ChannelLimits, core::channel_count>& limits);

// The step that holds `stream_seconds` after the stream's first sample: step k from k to
// k + 1 seconds, cycling; a time below 0 is the first.
std::size_t axis_step_at(const AxisPlan& plan, double stream_seconds);

// The values of one step: the plan's rest, with the step's channel at its value.
std::array<double, core::channel_count> axis_step_values(const AxisPlan& plan, std::size_t step);

// The camera model of the axis checks: every camera takes the same step at the same stream
// time, so that one line per step says what each shows.
class AxisModel final : public ChannelSource {
public:
    explicit AxisModel(AxisPlan plan) : _plan(std::move(plan)) {}

    std::array<double, core::channel_count> values_at(double clock_seconds,
                                                      double stream_seconds) const override;
    std::string_view step_at(double stream_seconds) const override;

private:
    AxisPlan _plan;
};

}  // namespace engine
