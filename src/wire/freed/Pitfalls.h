#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/TrackingFrame.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"

// The FreeD messages of `--fields pitfalls`: named cases that receivers stumble on, where the
// edge motion does not already put them (that motion keeps the camera ID and cycles raw
// patterns alone). Each case is the message map_channels() makes of the camera's values,
// with one thing changed, for a case's length of samples, then the next, cycling. Constant
// data and pure functions.
namespace wire::freed {

struct Pitfall {
    std::string_view name;   // "camera id 0"
    std::string_view trips;  // why it trips receivers, one sentence without its full stop
    void (*edit)(Message&) = nullptr;
};

// Every case, in the order a stream sends them.
std::span<const Pitfall> pitfalls();

// The message of sample `sample_index`, in case sample_index / `case_samples` (cycling; at
// least 1 sample a case): map_channels()'s, edited by the case. The adjustment begins
// "pitfall: " and the case's name, then "; " and map_channels()'s, if any.
Mapped pitfall_channels(const std::array<double, core::channel_count>& values,
                        std::uint64_t sample_index, std::uint64_t case_samples,
                        std::uint8_t camera_id, const Mapping& mapping);

}  // namespace wire::freed
