#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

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

// The limits a moving channel swings between.
struct WaveLimits {
    double lo = 0.0;
    double hi = 0.0;
};

// How every camera's channels move, as the options give it. Channels are indexed as in
// `channels`.
struct MotionPlan {
    Wave wave;
    std::array<std::optional<WaveLimits>, channel_count> moving{};
    std::array<std::optional<double>, channel_count> held{};
    std::shared_ptr<const Path> path;  // none: no recorded path
    PathEnd path_end = PathEnd::hold_last;
};

class CameraModel {
public:
    // Camera `camera` of `camera_count` (camera < camera_count).
    CameraModel(const MotionPlan& plan, std::size_t camera, std::size_t camera_count);

    // The channel values, in `channels` order: the wave read at `clock_seconds` (the
    // monotonic clock, as the window's wave), the path at `stream_seconds` (since the stream
    // started).
    std::array<double, channel_count> values_at(double clock_seconds, double stream_seconds) const;

    // This camera's own wave, with its phase or seed.
    const Wave& wave() const { return _wave; }

private:
    enum class Source { zero, held, path, wave };

    struct ChannelRule {
        Source source = Source::zero;
        double held = 0.0;
        WaveLimits limits;
    };

    Wave _wave;
    std::array<ChannelRule, channel_count> _rules{};
    std::shared_ptr<const Path> _path;
    PathEnd _path_end;
};

}  // namespace engine
