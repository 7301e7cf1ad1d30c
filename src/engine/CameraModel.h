#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/TrackingFrame.h"
#include "engine/Motion.h"
#include "engine/Path.h"

namespace engine {

// What each camera's thirteen channel values are at a moment. A model is built once per
// camera from the plan the options describe and is then pure: its const call gives the same
// values for the same moment, allocates nothing, and is safe from many threads at once. It
// shares the plan's path (immutable) and cannot fail.
//
// Each channel takes the first of these that applies, so that a fixed value stays fixed
// whatever else moves, and a recording beats the made-up wave:
//   1. held:  the plan holds the channel at a value, given back bit for bit;
//   2. path:  the plan has a path with a column for the channel;
//   3. wave:  the plan moves the channel between lo and hi as lo + wave * (hi - lo), the
//             window's formula, so lo above hi swings the other way round;
//   4. zero:  0.0, as the window sends an unticked channel.
//
// Cameras are told apart by the wave alone (held values and the path are shared): camera k
// of K runs k / K of a period ahead of camera 0 for sine, triangle and square, and for noise
// walks from its own seed, the plan's seed + k * 0x9e3779b97f4a7c15 (wrapping), rather than
// a time-shifted copy of camera 0's walk. Camera 0 follows the plan's wave unchanged, so one
// camera with the default wave moves exactly as the window does.

// How every camera's channels move, as the options give it. Channels are indexed as in
// `core::channels`.
struct MotionPlan {
    Wave wave;
    std::array<std::optional<core::ChannelLimits>, core::channel_count> moving{};
    std::array<std::optional<double>, core::channel_count> held{};
    std::shared_ptr<const Path> path;  // none: no recorded path
    PathEnd path_end = PathEnd::hold_last;
};

// A channel that moves, with the limits it swings between: "NAME" (the channel's default
// limits) or "NAME=LO:HI", as --move gives it; or a one-line reason.
struct MovingChannel {
    std::size_t channel;  // position in `core::channels`
    core::ChannelLimits limits;
};
std::variant<MovingChannel, std::string> parse_moving_channel(std::string_view text);

// A channel held at exactly one value, "NAME=VALUE", the value any finite number, held exactly
// as the nearest double reads it; or a one-line reason.
struct HeldChannel {
    std::size_t channel;  // position in `core::channels`
    double value;
};
std::variant<HeldChannel, std::string> parse_held_channel(std::string_view text);

// What a stream's thirteen channel values are at a moment: `clock_seconds` on the clock the
// stream runs on (the monotonic clock when sending live, as the window's wave runs on it) and
// `stream_seconds` since the stream's first sample. Called on the thread that makes the
// datagrams; must not block, nor fail.
class ChannelSource {
public:
    virtual ~ChannelSource() = default;
    virtual std::array<double, core::channel_count> values_at(double clock_seconds,
                                                              double stream_seconds) const = 0;
    // The name of the step the values take at `stream_seconds`, for a motion made of steps
    // (the truth file's step column); empty for one that is not. Valid as long as the source.
    virtual std::string_view step_at(double /*stream_seconds*/) const { return {}; }
};

class CameraModel final : public ChannelSource {
public:
    // Camera `camera` of `camera_count` (camera < camera_count).
    CameraModel(const MotionPlan& plan, std::size_t camera, std::size_t camera_count);

    // The channel values, in `core::channels` order: the wave read at `clock_seconds` (the
    // monotonic clock, as the window's wave), the path at `stream_seconds` (since the stream
    // started).
    std::array<double, core::channel_count> values_at(double clock_seconds,
                                                      double stream_seconds) const override;

private:
    enum class Source { zero, held, path, wave };

    struct ChannelRule {
        Source source = Source::zero;
        double held = 0.0;
        core::ChannelLimits limits;
    };

    Wave _wave;
    std::array<ChannelRule, core::channel_count> _rules{};
    std::shared_ptr<const Path> _path;
    PathEnd _path_end;
};

}  // namespace engine
