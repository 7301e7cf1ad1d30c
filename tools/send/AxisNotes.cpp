/*
 * Turns one step of an axis check into a line of text for whoever watches the receiver. axis_note
 * picks the note function of the chosen format and puts the step's own name and unit in front. The
 * FreeD note sends the step's values through the wire mapping and reads the counts back from the
 * message, while the OpenTrackIO note works out its readings here from the step's value. Both look
 * up a direction by channel and join it on in with_meaning; the text note has no directions.
 * Nothing is kept between calls.
 */
#include "AxisNotes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "wire/freed/Mapping.h"
#include "wire/text/Encoder.h"
#include "wire/text/NumberText.h"

namespace tools::send {

namespace {

using Role = engine::AxisStep::Role;

// Which way a step to a larger value goes, and one to a smaller, in a format's convention.
struct Direction {
    // Used for the plus and seam_plus roles, and also for seam_minus, where the motion carries on
    // the same way although the value jumps to the negative side.
    std::string_view plus;
    std::string_view minus;
};

// The stage of FreeD and OpenTrackIO alike: right-handed, Z up, the camera looking along +Y at
// pan 0, in `core::channels` order (x, y, z).
constexpr std::array<Direction, 3> stage_directions{{
    {"moved along +X, right of the view at pan 0", "moved along -X, left of the view at pan 0"},
    {"moved along +Y, the way the camera looks at pan 0",
     "moved along -Y, back from the view at pan 0"},
    {"moved up", "moved down"},
}};

// Pan, tilt and roll. FreeD counts pan clockwise seen from above, as a pan head turns right;
// OpenTrackIO turns about its axes by the right-hand rule, so its pan runs the other way.
constexpr Direction tilt_direction{"tilted up", "tilted down"};
constexpr Direction roll_direction{"rolled clockwise seen from behind the camera",
                                   "rolled anticlockwise seen from behind the camera"};
// Indexed by the channel number less 3, as is the OpenTrackIO table below, so the entries must
// keep the order of channels 3 to 5.
constexpr std::array<Direction, 3> freed_angle_directions{{
    {"turned right, clockwise seen from above", "turned left, anticlockwise seen from above"},
    tilt_direction,
    roll_direction,
}};
constexpr std::array<Direction, 3> opentrackio_angle_directions{{
    {"turned left, anticlockwise seen from above", "turned right, clockwise seen from above"},
    tilt_direction,
    roll_direction,
}};

// The shortest text that reads back as `value`, "+" before a positive one where `signed_`.
std::string short_number(double value, bool signed_ = false) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so to_chars cannot run out of room. Negative zero compares equal to 0.0 and is replaced by
    // it, which gives "0" and not "-0".
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value == 0.0 ? 0.0 : value).ptr;
    return (signed_ && value > 0.0 ? "+" : "") + std::string(text, end);
}

// "+983040 (0x0F0000)": a signed 24-bit field's value and its bytes.
std::string signed_count(std::int32_t count) {
    // The conversion to unsigned wraps modulo 2^32 and the mask keeps the low 24 bits, which is
    // the two's complement form of the field: -983040 gives 0xF10000. Without the mask a negative
    // count would show eight hex digits.
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "0x%06X", unsigned(count) & 0xFFFFFFU);
    return (count > 0 ? "+" : "") + std::to_string(count) + " (" + bytes + ")";
}

// `digits` is the least number of hex digits, filled up with zeros: a count of 1000 with 4 digits
// gives "1000 (0x03E8)".
std::string unsigned_count(std::uint32_t count, int digits) {
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "0x%0*X", digits, count);
    return std::to_string(count) + " (" + bytes + ")";
}

// "pan +30°", "x -1 m", "foclen 100 mm", "k1 0.01".
std::string step_text(const engine::AxisStep& step) {
    // Angles and positions take their unit from the channel's kind. Lens channels differ among
    // themselves, so they leave the switch and are told apart by name: only foclen and focdist get
    // "mm".
    const std::string_view name = core::channels[step.channel].name;
    switch (core::channels[step.channel].kind) {
        case core::ChannelKind::angle:
            return step.name + "\u00b0";
        case core::ChannelKind::position:
            return step.name + " m";
        case core::ChannelKind::lens:
            break;
    }
    return step.name + (name == "foclen" || name == "focdist" ? " mm" : "");
}

// What a step means where a format has a direction for the channel.
std::string step_meaning(const engine::AxisStep& step, const Direction& direction) {
    // seam_minus leaves the switch for the text below it. Two degrees on from +179° is 181°, which
    // is written -179°, so a receiver that takes the numbers as they stand would swing 358° back.
    // The plus direction is named because the turn goes on that way.
    switch (step.role) {
        case Role::rest:
            return "at rest";
        case Role::plus:
        case Role::seam_plus:
            return std::string(direction.plus);
        case Role::minus:
            return std::string(direction.minus);
        case Role::seam_minus:
            break;
    }
    return "across \u00b1180\u00b0 from +179\u00b0, 2\u00b0 further the same way: " +
           std::string(direction.plus) + ", not 358\u00b0 back";
}

std::string text_note(const engine::AxisStep& step) {
    const auto& order = wire::text::parameters_order;
    // The first channel in parameters_order is item 3, the second item 4, and so on. The channel
    // has to be in that order, as find would otherwise give its end and a number past the last
    // item.
    const auto item =
        std::size_t(std::find(order.begin(), order.end(), step.channel) - order.begin()) +
        3;  // after "PA" and the fixed 1
    std::string note =
        "text item " + std::to_string(item) + " reads " + wire::text::number_text(step.value);
    // step_meaning needs a Direction, which the text format lacks, so the seam is explained here
    // without saying which way the turn goes.
    if (step.role == Role::seam_minus) {
        note +=
            "; across \u00b1180\u00b0 from +179\u00b0, 2\u00b0 further the same way, not "
            "358\u00b0 back";
    }
    return note;
}

// The lens channels' directions, by name; none for the distortion and the centre shift,
// whose sign a receiver takes as it comes.
std::optional<Direction> lens_direction(std::string_view name) {
    // The empty result for other names is not an error: with_meaning then leaves the reading
    // without a meaning after it.
    if (name == "foclen") {
        return Direction{"longer focal length, zoomed in", "shorter focal length, zoomed out"};
    }
    if (name == "focdist") {
        return Direction{"focused further away", "focused closer"};
    }
    if (name == "aperture") {
        return Direction{"iris opened", "iris closed down"};
    }
    return std::nullopt;
}

std::string with_meaning(std::string reading, const engine::AxisStep& step,
                         const std::optional<Direction>& direction) {
    // With no direction even the "at rest" wording is left out, since it too comes from
    // step_meaning.
    if (direction) {
        reading += ": ";
        reading += step_meaning(step, *direction);
    }
    return reading;
}

std::string freed_note(const engine::AxisPlan& plan, std::size_t index,
                       const wire::EncoderSettings& settings) {
    const engine::AxisStep& step = plan.steps[index];
    // The mapping takes a whole set of channel values, so the plan's full values at this step go
    // in and only the field of the step's channel is read from the result. The counts therefore
    // follow the profile and ranges in the settings.
    const wire::freed::Message message =
        wire::freed::map_channels(engine::axis_step_values(plan, index), 0, settings.camera_id,
                                  settings.freed)
            .message;
    const std::string_view name = core::channels[step.channel].name;
    // Both arrays are indexed by channel, so they must keep the order x, y, z, pan, tilt, roll of
    // the first six channels.
    const std::array<std::int32_t, 6> fields{message.x,   message.y,    message.z,
                                             message.pan, message.tilt, message.roll};
    const std::array<std::string_view, 6> field_names{"X",   "Y",    "Z (height)",
                                                      "pan", "tilt", "roll"};
    if (step.channel < fields.size()) {
        const bool angle = core::is_angle(step.channel);
        const Direction& direction =
            angle ? freed_angle_directions[step.channel - 3] : stage_directions[step.channel];
        return with_meaning("FreeD " + std::string(field_names[step.channel]) + " count " +
                                signed_count(fields[step.channel]),
                            step, direction);
    }
    if (name == "foclen" || name == "focdist") {
        const std::uint32_t count = name == "foclen" ? message.zoom : message.focus;
        return with_meaning(std::string("FreeD ") + (name == "foclen" ? "zoom" : "focus") +
                                " count " + unsigned_count(count, 6),
                            step, lens_direction(name));
    }
    // The spare field shows the aperture only if the mapping's spare setting says it carries it.
    // Otherwise aperture falls through to the last line, just as k1 does.
    if (name == "aperture" && wire::freed::carries_aperture(settings.freed.spare)) {
        return with_meaning("FreeD spare " + unsigned_count(message.spare, 4), step,
                            lens_direction(name));
    }
    return "FreeD has no place for " + std::string(name) + ": nothing changes";
}

// A lens encoder's reading, as OpenTrackIO's encoder writes it: between the limits, 0 to 1.
double encoder_position(double value, const core::ChannelLimits& limits) {
    // Equal limits would make the division below 0/0 or infinite, so a range without width reads
    // 0. Else limits of 10 and 110 turn 60 into 0.5, and 200 is held at 1.
    if (limits.hi == limits.lo) {
        return 0.0;
    }
    return std::clamp((value - limits.lo) / (limits.hi - limits.lo), 0.0, 1.0);
}

std::string opentrackio_note(const engine::AxisStep& step, const wire::EncoderSettings& settings) {
    const std::string_view name = core::channels[step.channel].name;
    const double value = step.value;
    std::string reading;
    std::optional<Direction> direction;
    if (step.channel < 3) {
        reading = "Camera translation." + std::string(name) + ' ' + short_number(value);
        direction = stage_directions[step.channel];
    } else if (core::is_angle(step.channel)) {
        reading = "Camera rotation." + std::string(name) + ' ' + short_number(value);
        direction = opentrackio_angle_directions[step.channel - 3];
    } else if (name == "foclen") {
        reading = "lens.pinholeFocalLength " + short_number(value) + ", lens.encoders.zoom " +
                  short_number(encoder_position(value, settings.opentrackio.foclen_limits));
    } else if (name == "focdist") {
        // The step's value is in millimetres and the distance is written divided by 1000, so 2000
        // reads 2. The encoder position uses the undivided value, because its limits are in the
        // channel's unit.
        reading = "lens.focusDistance " + short_number(value / 1000) + ", lens.encoders.focus " +
                  short_number(encoder_position(value, settings.opentrackio.focdist_limits));
    } else if (name == "aperture") {
        // Aperture is itself the encoder's position and needs no limits, only the clamp: 1.2 reads
        // 1.
        reading = "lens.encoders.iris " + short_number(std::clamp(value, 0.0, 1.0));
    } else if (name == "k1" || name == "k2") {
        reading = "lens.distortion[0].radial[" + std::string(name == "k1" ? "0" : "1") + "] " +
                  short_number(value);
    } else {
        // Reached by whatever the branches above did not take, with each name but cx written as y.
        // A further lens channel needs a branch of its own before this one.
        reading = "lens.projectionOffset." + std::string(name == "cx" ? "x" : "y") + ' ' +
                  short_number(value);
    }
    // Positions and angles have set their direction already; the lens channels get theirs here by
    // name, and those without one stay empty.
    if (!direction) {
        direction = lens_direction(name);
    }
    return with_meaning("OpenTrackIO " + reading, step, direction);
}

}  // namespace

std::string axis_note(const engine::AxisPlan& plan, std::size_t step,
                      const wire::EncoderSettings& settings) {
    // `step` must be an index into plan.steps, as it is used unchecked. freed_note gets the plan
    // and the index rather than the step alone because it maps the values of all channels.
    const engine::AxisStep& axis_step = plan.steps[step];
    std::string reading;
    switch (settings.format) {
        case wire::Format::text:
            reading = text_note(axis_step);
            break;
        case wire::Format::freed:
            reading = freed_note(plan, step, settings);
            break;
        case wire::Format::opentrackio:
            reading = opentrackio_note(axis_step, settings);
            break;
    }
    return step_text(axis_step) + ": " + reading;
}

}  // namespace tools::send
