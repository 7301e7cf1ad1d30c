#include "engine/CameraModel.h"

namespace engine {

namespace {

// splitmix64's increment: consecutive cameras' seeds are far apart in every bit.
constexpr std::uint64_t golden_gamma = 0x9e3779b97f4a7c15ULL;

Wave camera_wave(const Wave& wave, std::size_t camera, std::size_t camera_count) {
    Wave own = wave;
    if (wave.shape == WaveShape::noise) {
        own.seed = wave.seed + static_cast<std::uint64_t>(camera) * golden_gamma;
    } else {
        own.phase = wave.phase + static_cast<double>(camera) / static_cast<double>(camera_count);
    }
    return own;
}

}  // namespace

CameraModel::CameraModel(const MotionPlan& plan, std::size_t camera, std::size_t camera_count)
    : _wave(camera_wave(plan.wave, camera, camera_count)),
      _path(plan.path),
      _path_end(plan.path_end) {
    for (std::size_t i = 0; i < channel_count; ++i) {
        ChannelRule& rule = _rules[i];
        if (plan.held[i]) {
            rule.source = Source::held;
            rule.held = *plan.held[i];
        } else if (_path && _path->has_channel(i)) {
            rule.source = Source::path;
        } else if (plan.moving[i]) {
            rule.source = Source::wave;
            rule.limits = *plan.moving[i];
        }
    }
}

std::array<double, channel_count> CameraModel::values_at(double clock_seconds,
                                                         double stream_seconds) const {
    const double wave = wave_position(_wave, clock_seconds);
    std::array<double, channel_count> path_values{};
    if (_path) {
        path_values = _path->values_at(stream_seconds, _path_end);
    }
    std::array<double, channel_count> values{};
    for (std::size_t i = 0; i < channel_count; ++i) {
        const ChannelRule& rule = _rules[i];
        switch (rule.source) {
            case Source::zero:
                values[i] = 0.0;
                break;
            case Source::held:
                values[i] = rule.held;
                break;
            case Source::path:
                values[i] = path_values[i];
                break;
            case Source::wave:
                values[i] = rule.limits.lo + wave * (rule.limits.hi - rule.limits.lo);
                break;
        }
    }
    return values;
}

}  // namespace engine
