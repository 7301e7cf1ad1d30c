#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/NameTable.h"

namespace core {

struct FrameSnapshot;

// One camera-tracking sample. The live frame is shared by the GUI thread, the simulator
// and every sender without a lock: each field is read and written whole, and nothing
// relies on two fields belonging to the same simulator pass.
struct TrackingFrame {
    std::atomic<std::uint64_t> counter{0};
    std::atomic<double> x{0.0};
    std::atomic<double> y{0.0};
    std::atomic<double> z{0.0};
    std::atomic<double> pan{0.0};
    std::atomic<double> tilt{0.0};
    std::atomic<double> roll{0.0};
    std::atomic<double> k1{0.01};
    std::atomic<double> k2{0.0};
    std::atomic<double> cx{0.0};
    std::atomic<double> cy{0.0};
    std::atomic<double> foclen{30.0};
    std::atomic<double> focdist{100.0};
    std::atomic<double> aperture{1.0};
    std::atomic<double> chip_size_x{9.6};
    std::atomic<double> chip_size_y{5.4};

    // The frame's values as plain numbers, for an encoder: the counter first, then each
    // field in turn, so it is no more one pass of the simulator than the frame itself.
    FrameSnapshot snapshot() const;
};

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

using ChannelField = std::atomic<double> TrackingFrame::*;

// What a channel measures: where the camera is (metres), which way it points (degrees) or
// what its lens does. The wire formats keep each kind in a place of its own, and an angle
// comes round again after a whole turn, so it moves the shorter way between two values.
enum class ChannelKind { position, angle, lens };

// Everything that differs from one animated channel to the next, in the order the window,
// the simulator and the display use.
struct Channel {
    std::string_view name;  // as in the frame: "x" ... "aperture"
    ChannelField field;
    ChannelKind kind;
    double default_min;
    double default_max;
    std::string_view widget_stem;  // the window's object names: X_CB, X_L, X_Min_SB, X_Max_SB
    int decimals;                  // of the limit spin boxes
};

inline constexpr std::array<Channel, 13> channels{{
    {"x", &TrackingFrame::x, ChannelKind::position, -1.0, 1.0, "X", 2},
    {"y", &TrackingFrame::y, ChannelKind::position, -1.0, 1.0, "Y", 2},
    {"z", &TrackingFrame::z, ChannelKind::position, -1.0, 1.0, "Z", 2},
    {"pan", &TrackingFrame::pan, ChannelKind::angle, -45.0, 45.0, "Pan", 2},
    {"tilt", &TrackingFrame::tilt, ChannelKind::angle, -45.0, 45.0, "Tilt", 2},
    {"roll", &TrackingFrame::roll, ChannelKind::angle, -45.0, 45.0, "Roll", 2},
    {"k1", &TrackingFrame::k1, ChannelKind::lens, -0.01, 0.01, "K1", 5},
    {"k2", &TrackingFrame::k2, ChannelKind::lens, -0.01, 0.01, "K2", 5},
    {"cx", &TrackingFrame::cx, ChannelKind::lens, -5.0, 5.0, "CX", 5},
    {"cy", &TrackingFrame::cy, ChannelKind::lens, -5.0, 5.0, "CY", 5},
    {"foclen", &TrackingFrame::foclen, ChannelKind::lens, 10.0, 100.0, "FocLen", 2},
    {"focdist", &TrackingFrame::focdist, ChannelKind::lens, 1.0, 10000.0, "FocDist", 2},
    {"aperture", &TrackingFrame::aperture, ChannelKind::lens, 0.01, 1.0, "Aperture", 2},
}};

inline constexpr std::size_t channel_count = channels.size();

// A channel's position in `channels`; an unknown name does not compile.
consteval std::size_t channel_index(std::string_view name) {
    return index_named(channels, name, &Channel::name);
}

// The position of the channel a user named; empty if there is none.
inline std::optional<std::size_t> channel_named(std::string_view name) {
    return find_named(channels, name, &Channel::name);
}

// "x, y, z, pan, ...": every channel's name, for messages that list them.
inline std::string channel_names() { return names_of(channels, &Channel::name); }

// Whether the channel at `channel` in `channels` is pan, tilt or roll.
constexpr bool is_angle(std::size_t channel) {
    return channels[channel].kind == ChannelKind::angle;
}

// The positions in `channels` of every channel of one kind, in table order: for `angle`
// pan, tilt, roll; for `position` x, y, z.
template <ChannelKind kind>
consteval auto channels_of_kind() {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const Channel& channel : channels) {
            n += channel.kind == kind ? 1 : 0;
        }
        return n;
    }();
    std::array<std::size_t, count> found{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < channel_count; ++i) {
        if (channels[i].kind == kind) {
            found[next++] = i;
        }
    }
    return found;
}

// The span a channel moves in, or is mapped from: `lo` where the window's wave is at its
// lowest, `hi` at its highest. `lo` above `hi` is valid and runs the other way round.
struct ChannelLimits {
    double lo = 0.0;
    double hi = 0.0;

    bool operator==(const ChannelLimits&) const = default;
};

// The channel's default limits, as the window starts with them.
constexpr ChannelLimits default_limits(std::size_t channel) {
    return {channels[channel].default_min, channels[channel].default_max};
}

// Overwrites the channel fields of the two limit frames with the default limits.
inline void set_default_limits(TrackingFrame& limit_min, TrackingFrame& limit_max) {
    for (const Channel& channel : channels) {
        (limit_min.*channel.field) = channel.default_min;
        (limit_max.*channel.field) = channel.default_max;
    }
}

// A frame's values at one moment, by value: what an encoder turns into bytes.
struct FrameSnapshot {
    std::array<double, channel_count> values{};  // in the order of `channels`
    std::uint64_t counter = 0;
    double chip_size_x = 0.0;
    double chip_size_y = 0.0;
};

inline FrameSnapshot TrackingFrame::snapshot() const {
    FrameSnapshot snapshot;
    snapshot.counter = counter;
    for (std::size_t i = 0; i < channel_count; ++i) {
        snapshot.values[i] = this->*channels[i].field;
    }
    snapshot.chip_size_x = chip_size_x;
    snapshot.chip_size_y = chip_size_y;
    return snapshot;
}

}  // namespace core
