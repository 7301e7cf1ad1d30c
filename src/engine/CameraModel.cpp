/*
 * Parses the option texts that move or hold a channel, and computes a camera's channel values at a
 * given moment. The constructor settles once, for each channel, which source feeds it; the later
 * calls only follow that rule. Two times come in because the wave runs on the clock and the path
 * on the time since the stream began. Parse errors come back as text rather than as exceptions.
 */
#include "engine/CameraModel.h"

#include "core/EscapedText.h"
#include "core/NumberInput.h"
#include "core/SplitMix.h"

namespace engine {

namespace {

Wave camera_wave(const Wave& wave, std::size_t camera, std::size_t camera_count) {
    Wave own = wave;
    if (wave.shape == WaveShape::noise) {
        // Unsigned arithmetic wraps by definition, so a large seed or camera number is no error
        // here. Camera 0 adds nothing and keeps the plan's seed.
        own.seed = wave.seed + static_cast<std::uint64_t>(camera) * core::splitmix_gamma;
    } else {
        // Both numbers are converted before dividing, since integer division would give 0 for each
        // camera below the count. Camera 1 of 4 gets a quarter period.
        own.phase = wave.phase + static_cast<double>(camera) / static_cast<double>(camera_count);
    }
    return own;
}

std::string unknown_channel(std::string_view name) {
    return "unknown channel " + core::quoted(name) + " (channels: " + core::channel_names() + ")";
}

}  // namespace

std::variant<MovingChannel, std::string> parse_moving_channel(std::string_view text) {
    const std::size_t equals = text.find('=');
    // Without '=', npos makes the whole text the name, so "pan" alone is looked up as it stands.
    const std::string_view name = text.substr(0, equals);
    const std::optional<std::size_t> channel = core::channel_named(name);
    if (!channel) {
        return unknown_channel(name);
    }
    if (equals == std::string_view::npos) {
        return MovingChannel{*channel, core::default_limits(*channel)};
    }
    const std::string_view limits = text.substr(equals + 1);
    const std::size_t colon = limits.find(':');
    const std::optional<double> lo = core::parse_number(limits.substr(0, colon));
    // A missing colon leaves the upper limit empty, so "x=5" is refused rather than read as a
    // single limit.
    const std::optional<double> hi = colon == std::string_view::npos
                                         ? std::nullopt
                                         : core::parse_number(limits.substr(colon + 1));
    if (!lo || !hi) {
        return "limits " + core::quoted(limits) + " of channel " + std::string(name) +
               " are not LO:HI numbers";
    }
    // The order of the limits is not checked: "pan=45:-45" is kept as given and swings in reverse.
    return MovingChannel{*channel, {*lo, *hi}};
}

std::variant<HeldChannel, std::string> parse_held_channel(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::optional<std::size_t> channel = core::channel_named(name);
    if (!channel) {
        return unknown_channel(name);
    }
    // Without '=' the whole text stands where the value should.
    const std::string_view value =
        equals == std::string_view::npos ? text : text.substr(equals + 1);
    const std::optional<double> number = core::parse_number(value);
    if (!number) {
        return "value " + core::quoted(value) + " of channel " + std::string(name) +
               " is not a finite number";
    }
    return HeldChannel{*channel, *number};
}

CameraModel::CameraModel(const MotionPlan& plan, std::size_t camera, std::size_t camera_count)
    : _wave(camera_wave(plan.wave, camera, camera_count)),
      _path(plan.path),
      _path_end(plan.path_end) {
    // Limits and held values are copied into the rules and the path is shared by pointer, so the
    // plan need not outlive the model. A channel that matches no branch keeps the default source,
    // zero.
    for (std::size_t i = 0; i < core::channel_count; ++i) {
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

std::array<double, core::channel_count> CameraModel::values_at(double clock_seconds,
                                                               double stream_seconds) const {
    // Read once for the whole call, so the channels that follow the wave share one position and
    // move in step.
    const double wave = wave_position(_wave, clock_seconds);
    std::array<double, core::channel_count> path_values{};
    // Without a path the zeros above are never used, because the constructor picks the path source
    // only when there is one.
    if (_path) {
        path_values = _path->values_at(stream_seconds, _path_end);
    }
    std::array<double, core::channel_count> values{};
    for (std::size_t i = 0; i < core::channel_count; ++i) {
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
                // With limits of -45 and 45, a wave position of 0.75 gives -45 + 0.75 * 90 = 22.5.
                values[i] = rule.limits.lo + wave * (rule.limits.hi - rule.limits.lo);
                break;
        }
    }
    return values;
}

}  // namespace engine
