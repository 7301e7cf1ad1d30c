/*
 * Turns an amplitude option and a choice of channels into a repeating list of timed steps, and
 * finds the step that a stream time falls in. Text is parsed into amplitudes, these and the limits
 * become a plan, and the model then only reads that plan. Values and step names both go through
 * the same time lookup, so a name matches the values sent at that time.
 */
#include "engine/AxisSteps.h"

#include <charconv>
#include <cmath>

#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace engine {

namespace {

// The shortest text that reads back as `value`, with "+" before a positive one where `signed_`.
std::string axis_number(double value, bool signed_) {
    // The shortest round-trip text of a double is at most 24 characters, so the buffer suffices
    // and the error code of to_chars need not be looked at.
    char text[32];
    // Negative zero compares equal to 0.0 and is replaced by it; to_chars would otherwise write
    // "-0".
    const auto end = std::to_chars(text, text + sizeof text, value == 0.0 ? 0.0 : value).ptr;
    return (signed_ && value > 0.0 ? "+" : "") + std::string(text, end);
}

std::string amplitude_kinds() {
    std::string names;
    for (const AxisAmplitudeKind& kind : axis_amplitude_kinds) {
        names += (names.empty() ? "" : ", ") + std::string(kind.name);
    }
    return names;
}

std::string bound_number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void add_step(AxisPlan& plan, std::size_t channel, AxisStep::Role role, double value) {
    // Lens values are written without a plus sign, as "foclen 100" beside "pan +30". A minus sign
    // comes from to_chars for either kind.
    const bool lens = core::channels[channel].kind == core::ChannelKind::lens;
    plan.steps.push_back(
        {channel, role, value,
         std::string(core::channels[channel].name) + ' ' + axis_number(value, !lens)});
}

}  // namespace

std::variant<AxisAmplitudes, std::string> parse_axis_amplitudes(std::string_view text) {
    AxisAmplitudes amplitudes;
    // Duplicates need flags of their own: the amplitudes start at their defaults, so a value
    // cannot tell whether its kind was given.
    std::array<bool, axis_amplitude_kinds.size()> given{};
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma, npos makes substr take the rest of the text; the same holds for a
        // missing '=' and the name below.
        const std::string_view item = text.substr(0, comma);
        const std::size_t equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        std::size_t kind = 0;
        while (kind < axis_amplitude_kinds.size() && axis_amplitude_kinds[kind].name != name) {
            ++kind;
        }
        // Empty text or a trailing comma, as in "angle=30,", yields an item with an empty name,
        // which ends here as an unknown kind.
        if (kind == axis_amplitude_kinds.size()) {
            return "unknown kind " + core::quoted(name) + " (kinds: " + amplitude_kinds() +
                   "; KIND=A)";
        }
        const AxisAmplitudeKind& bounds = axis_amplitude_kinds[kind];
        if (given[kind]) {
            return std::string(name) + " is given twice";
        }
        given[kind] = true;
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        const std::optional<double> number = core::parse_number(value);
        // The lower test is negated so that a NaN, which fails every comparison, would be refused
        // too. For angle, 0 is refused and 179 accepted.
        if (!number || !(*number > bounds.above) || *number > bounds.at_most) {
            return std::string(name) + " amplitude " + core::quoted(value) +
                   " is not a number above " + bound_number(bounds.above) + " and at most " +
                   bound_number(bounds.at_most) + std::string(bounds.unit);
        }
        amplitudes.*bounds.amplitude = *number;
        if (comma == std::string_view::npos) {
            return amplitudes;
        }
        text.remove_prefix(comma + 1);
    }
}

AxisPlan axis_plan(const std::array<bool, core::channel_count>& checked,
                   const AxisAmplitudes& amplitudes,
                   const std::array<core::ChannelLimits, core::channel_count>& limits) {
    // With no channel checked, `any` stays false and the skip below never applies, so the plan
    // covers the whole table: 3 angles of 6 steps and 10 others of 4, or 58 steps.
    bool any = false;
    for (const bool channel : checked) {
        any = any || channel;
    }
    AxisPlan plan;
    plan.limits = limits;
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        const core::ChannelKind kind = core::channels[channel].kind;
        const core::ChannelLimits& span = limits[channel];
        const double amplitude =
            kind == core::ChannelKind::angle ? amplitudes.angle : amplitudes.position;
        double plus = amplitude;
        double minus = -amplitude;
        if (kind == core::ChannelKind::lens) {
            // std::lerp gives the limits themselves, exactly, at a share of 1.
            plan.rest[channel] = std::lerp(span.lo, span.hi, 0.5);
            // The share is mapped from -1..1 to 0..1 across the limits. For foclen from 10 to 100,
            // a share of 0.5 gives 77.5 and 32.5 about a rest of 55.
            plus = std::lerp(span.lo, span.hi, (1 + amplitudes.lens) / 2);
            minus = std::lerp(span.lo, span.hi, (1 - amplitudes.lens) / 2);
        }
        // This skip must come after the rest is set: an unchecked lens channel is still sent, and
        // would otherwise sit at 0 instead of the middle of its limits.
        if (any && !checked[channel]) {
            continue;
        }
        const double rest = plan.rest[channel];
        add_step(plan, channel, AxisStep::Role::rest, rest);
        add_step(plan, channel, AxisStep::Role::plus, plus);
        add_step(plan, channel, AxisStep::Role::rest, rest);
        add_step(plan, channel, AxisStep::Role::minus, minus);
        if (kind == core::ChannelKind::angle) {
            add_step(plan, channel, AxisStep::Role::seam_plus, axis_seam_degrees);
            add_step(plan, channel, AxisStep::Role::seam_minus, -axis_seam_degrees);
        }
    }
    return plan;
}

std::size_t axis_step_at(const AxisPlan& plan, double stream_seconds) {
    // Negated so that a NaN also lands on the first step; converting it or a negative number to an
    // index would be undefined.
    if (!(stream_seconds > 0.0)) {
        return 0;
    }
    const double whole = std::floor(stream_seconds / axis_step_seconds);
    // The remainder is taken in double, before the conversion, so a large step count is brought
    // into range first. With 6 steps, 8.4 s gives 8 whole steps and index 2. The plan must have at
    // least one step.
    return std::size_t(std::fmod(whole, double(plan.steps.size())));
}

std::array<double, core::channel_count> axis_step_values(const AxisPlan& plan, std::size_t step) {
    std::array<double, core::channel_count> values = plan.rest;
    // The index is not checked, so `step` must be below the number of steps, as axis_step_at
    // returns it.
    const AxisStep& held = plan.steps[step];
    values[held.channel] = held.value;
    return values;
}

std::array<double, core::channel_count> AxisModel::values_at(double /*clock_seconds*/,
                                                             double stream_seconds) const {
    return axis_step_values(_plan, axis_step_at(_plan, stream_seconds));
}

// The view points into a string owned by the plan, which the model never changes.
std::string_view AxisModel::step_at(double stream_seconds) const {
    return _plan.steps[axis_step_at(_plan, stream_seconds)].name;
}

}  // namespace engine
