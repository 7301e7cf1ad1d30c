#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/TrackingFrame.h"

// The system's own text format: two datagrams, each "DMC01", NUL, the items separated by
// single spaces, NUL. Receivers rely on every byte of this layout. The encoders are pure:
// the same snapshot gives the same bytes.
namespace wire::text {

inline constexpr std::string_view prefix{"DMC01\0", 6};

// The parameters message carries the channels in an order of its own: for each of its
// channel items, the channel's place in `core::channels`.
inline constexpr std::array<std::size_t, core::channel_count> parameters_order{
    core::channel_index("x"),        core::channel_index("y"),    core::channel_index("z"),
    core::channel_index("pan"),      core::channel_index("tilt"), core::channel_index("roll"),
    core::channel_index("foclen"),   core::channel_index("cx"),   core::channel_index("cy"),
    core::channel_index("k1"),       core::channel_index("k2"),   core::channel_index("focdist"),
    core::channel_index("aperture"),
};

// Each channel has its item, and one only.
static_assert([] {
    std::array<bool, core::channel_count> seen{};
    for (const std::size_t channel : parameters_order) {
        if (seen[channel]) {
            return false;
        }
        seen[channel] = true;
    }
    return true;
}());

// "CA 1920 1080 0 0 0 0 <chip_size_x> <chip_size_y> 0 0"
std::string constants_message(const core::FrameSnapshot& snapshot);

// "PA 1 <thirteen channels> <counter>"
std::string parameters_message(const core::FrameSnapshot& snapshot);

}  // namespace wire::text
