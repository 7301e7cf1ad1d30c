/*
 * Converts channel values to the raw integer fields of a FreeD message and back. On the way out,
 * map_channels() hands each value to a helper for its kind, which rounds, wraps or limits it and
 * appends the channel to a Notes object that lives for that one call; adjustment_text() then turns
 * the notes into the text returned beside the message. edge_channels() replaces everything but the
 * spare bits with fixed test codes. channel_values() goes the other way, from a decoded
 * observation, and needs the same Mapping that encoded it to give matching lens values.
 */
#include "wire/freed/Mapping.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace wire::freed {

namespace {

// One whole turn and half a turn, in angle units.
constexpr std::int64_t turn_units = 360LL * 32768;
constexpr std::int64_t half_turn_units = turn_units / 2;

constexpr std::uint32_t iris_closed = 0x555;
constexpr std::uint32_t iris_open = 0xFFF;
constexpr std::uint32_t fnumber_max = 0xFFF;  // the low 12 bits
constexpr std::uint16_t quality_good = 3;

// In the table's order, which is the message's: pan, tilt, roll and x, y, z.
constexpr auto angle_channels = core::channels_of_kind<core::ChannelKind::angle>();
constexpr auto position_channels = core::channels_of_kind<core::ChannelKind::position>();
constexpr std::size_t foclen = core::channel_index("foclen");
constexpr std::size_t focdist = core::channel_index("focdist");
constexpr std::size_t aperture = core::channel_index("aperture");

// Entry i is the field for entry i of angle_channels, as map_channels() walks both with one index;
// position_fields pairs with position_channels in the same way.
constexpr std::array<std::int32_t Message::*, 3> angle_fields{&Message::pan, &Message::tilt,
                                                              &Message::roll};
constexpr std::array<std::int32_t Message::*, 3> position_fields{&Message::x, &Message::y,
                                                                 &Message::z};
static_assert(angle_fields.size() == angle_channels.size() &&
              position_fields.size() == position_channels.size());

// The channels each kind of adjustment concerns; adjustment_text() writes them out.
struct Notes {
    std::vector<std::size_t> saturated;
    std::vector<std::size_t> not_a_number;
    // Angles only: an infinite position is noted as saturated, and an infinite lens value is
    // clamped with no note.
    std::vector<std::size_t> infinite;
};

std::string adjustment_text(const Notes& notes) {
    std::string text;
    // Empty groups are skipped and the separator goes in only once there is text, so x and z
    // saturated with a NaN pan gives "saturated x,z; not a number: pan".
    const auto group = [&](std::string_view title, const std::vector<std::size_t>& list) {
        if (list.empty()) {
            return;
        }
        if (!text.empty()) {
            text += "; ";
        }
        text += title;
        for (std::size_t i = 0; i < list.size(); ++i) {
            text += i == 0 ? "" : ",";
            text += core::channels[list[i]].name;
        }
    };
    group("saturated ", notes.saturated);
    group("not a number: ", notes.not_a_number);
    group("infinite: ", notes.infinite);
    return text;
}

std::int32_t angle_raw(double degrees, std::size_t channel, Notes& notes) {
    if (std::isnan(degrees)) {
        notes.not_a_number.push_back(channel);
        return 0;
    }
    if (std::isinf(degrees)) {
        notes.infinite.push_back(channel);
        return 0;
    }
    // fmod is exact, so whole turns go before the scaling and the product stays small.
    const auto units =
        static_cast<std::int64_t>(std::llround(std::fmod(degrees, 360.0) * angle_units_per_degree));
    // The remainder of a negative number is negative in C++, so a turn is added and the remainder
    // taken again to land in 0 up to one turn. The first remainder also matters after rounding:
    // 359.99999 degrees rounds to a whole turn and becomes 0.
    std::int64_t wrapped = ((units % turn_units) + turn_units) % turn_units;
    // The upper half moves down a turn: 270 degrees is 8847360 units, less 11796480 gives
    // -2949120, which is -90 degrees. Exactly half a turn moves too, so +180 comes out as -180.
    if (wrapped >= half_turn_units) {
        wrapped -= turn_units;
    }
    return static_cast<std::int32_t>(wrapped);
}

std::int32_t position_raw(double metres, std::size_t channel, Notes& notes) {
    if (std::isnan(metres)) {
        notes.not_a_number.push_back(channel);
        return 0;
    }
    const double units = std::round(metres * position_units_per_metre);
    // Tested while still a double, because converting an out-of-range double to an integer is
    // undefined. 200 metres is 12800000 units, above 8388607, so it gives raw_max; infinities take
    // this path as well.
    if (units > raw_max || units < raw_min) {
        notes.saturated.push_back(channel);
        return units > 0 ? raw_max : raw_min;
    }
    return static_cast<std::int32_t>(units);
}

std::uint32_t encoder_count(double value, const core::ChannelLimits& limits,
                            const EncoderRange& range, std::size_t channel, Notes& notes) {
    if (std::isnan(value)) {
        notes.not_a_number.push_back(channel);
        return range.lo;
    }
    double fraction = 0.0;  // equal limits give the lo end
    if (limits.lo != limits.hi) {
        // Inverted limits need no case of their own, as both differences change sign: with limits
        // 100 to 20, a value of 80 gives -20 / -80 = 0.25.
        fraction = (value - limits.lo) / (limits.hi - limits.lo);
    }
    // Limits that are not numbers give NaN, which counts as the lo end too.
    if (!(fraction > 0.0)) {
        fraction = 0.0;
    }
    fraction = std::min(fraction, 1.0);
    // As doubles the difference may be negative, so a range whose lo is above its hi counts
    // downward.
    const double lo = range.lo;
    const double hi = range.hi;
    return static_cast<std::uint32_t>(std::lround(lo + fraction * (hi - lo)));
}

std::uint16_t spare_bits(Spare spare, double aperture_value, std::uint64_t sample_index,
                         Notes& notes) {
    // Called only by the cases that use the aperture, so a NaN leaves no note under the other
    // spares. The NaN has to be replaced here because std::clamp would let it through to the
    // integer conversion.
    const auto aperture_or_zero = [&] {
        if (std::isnan(aperture_value)) {
            notes.not_a_number.push_back(aperture);
            return 0.0;
        }
        return aperture_value;
    };
    switch (spare) {
        case Spare::zero:
            return 0;
        case Spare::quality:
            return quality_good;
        case Spare::iris12: {
            // An aperture of 0.5 lies halfway along the 2730 counts from 0x555 to 0xFFF: 1365 +
            // 1365 = 2730, or 0xAAA.
            const double open = std::clamp(aperture_or_zero(), 0.0, 1.0);
            return static_cast<std::uint16_t>(
                std::lround(iris_closed + open * double(iris_open - iris_closed)));
        }
        case Spare::fnumber: {
            // The f-number goes in hundredths and stops at 40.95, so it cannot spill into the four
            // bits above it. Those hold the sample number modulo 16: f/2.8 at sample 35 gives 280
            // (0x118) and 3, together 0x3118.
            const double hundredths = std::clamp(std::round(aperture_or_zero() * 100.0), 0.0,
                                                 static_cast<double>(fnumber_max));
            const auto frame = static_cast<unsigned>(sample_index % 16);
            return static_cast<std::uint16_t>((frame << 12) | static_cast<unsigned>(hundredths));
        }
    }
    return 0;
}

}  // namespace

Mapping mapping_of(const Profile& profile) {
    Mapping mapping;
    mapping.zoom = profile.zoom;
    mapping.focus = profile.focus;
    mapping.spare = profile.spare;
    return mapping;
}

// The channel is used as an index into core::channels with no check here, so it must be a valid
// one.
bool carries_channel(const Mapping& mapping, std::size_t channel) {
    if (core::channels[channel].kind != core::ChannelKind::lens) {
        return true;
    }
    if (channel == aperture) {
        return carries_aperture(mapping.spare);
    }
    return channel == foclen || channel == focdist;
}

Mapped map_channels(const std::array<double, core::channel_count>& values,
                    std::uint64_t sample_index, std::uint8_t camera_id, const Mapping& mapping) {
    Notes notes;
    Message message;
    message.camera_id = camera_id;
    // The helpers append to the notes as they run, so the order of these calls is the order of
    // names within a group: NaN in both x and pan reads "not a number: x,pan".
    for (std::size_t i = 0; i < position_channels.size(); ++i) {
        message.*position_fields[i] =
            position_raw(values[position_channels[i]], position_channels[i], notes);
    }
    for (std::size_t i = 0; i < angle_channels.size(); ++i) {
        message.*angle_fields[i] = angle_raw(values[angle_channels[i]], angle_channels[i], notes);
    }
    message.zoom = encoder_count(values[foclen], mapping.foclen, mapping.zoom, foclen, notes);
    message.focus = encoder_count(values[focdist], mapping.focdist, mapping.focus, focdist, notes);
    message.spare = spare_bits(mapping.spare, values[aperture], sample_index, notes);
    return {message, adjustment_text(notes)};
}

Mapped edge_channels(const std::array<double, core::channel_count>& values,
                     std::uint64_t sample_index, std::uint8_t camera_id, const Mapping& mapping) {
    Notes notes;
    // Integer division holds each code for six samples: sample 20 is step 3, which sends 0x7FFFFF.
    const std::uint64_t step = sample_index / edge_hold_samples;
    const std::int32_t raw = signed_24(edge_codes[step % edge_codes.size()]);
    Message message;
    message.camera_id = camera_id;
    for (auto* fields : {&angle_fields, &position_fields}) {
        for (const auto field : *fields) {
            message.*field = raw;
        }
    }
    // The seven codes and the two lens ends have no common factor, so each code meets both ends
    // before the pattern repeats after 14 steps, or 84 samples.
    message.zoom = step % 2 == 0 ? 0 : encoder_max;
    message.focus = message.zoom;
    message.spare = spare_bits(mapping.spare, values[aperture], sample_index, notes);
    return {message, adjustment_text(notes)};
}

wire::ChannelValues channel_values(const wire::Observation& sample, const Mapping& mapping) {
    wire::ChannelValues values{};
    for (const auto& group : {angle_channels, position_channels}) {
        for (const std::size_t channel : group) {
            values[channel] = sample.values[channel];
        }
    }
    const auto unmapped = [](double count, const EncoderRange& range,
                             const core::ChannelLimits& limits) {
        // Equal ends would divide by zero below.
        if (range.lo == range.hi) {
            return limits.lo;
        }
        // The fraction is not clamped: with range 0 to 1000 and limits 20 to 100, a count of 250
        // gives 40 and a count of 1200 gives 116.
        const double fraction = (count - double(range.lo)) / (double(range.hi) - double(range.lo));
        return limits.lo + fraction * (limits.hi - limits.lo);
    };
    if (sample.encoders) {
        if (sample.encoders->zoom) {
            values[foclen] = unmapped(*sample.encoders->zoom, mapping.zoom, mapping.foclen);
        }
        if (sample.encoders->focus) {
            values[focdist] = unmapped(*sample.encoders->focus, mapping.focus, mapping.focdist);
        }
    }
    if (sample.user_bits) {
        const unsigned bits = *sample.user_bits;
        if (mapping.spare == Spare::iris12) {
            // The subtraction is done in int so that a count below 0x555 goes negative and is
            // raised to 0, where unsigned arithmetic would wrap to a huge value. 0xAAA gives 1365
            // / 2730 = 0.5.
            values[aperture] = std::max(0.0, double(int(bits & iris_open) - int(iris_closed)) /
                                                 double(iris_open - iris_closed));
        } else if (mapping.spare == Spare::fnumber) {
            // The mask drops the sample count in the top four bits: 0x3118 leaves 280, which is
            // 2.8.
            values[aperture] = double(bits & fnumber_max) / 100.0;
        }
    }
    return values;
}

}  // namespace wire::freed
