#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "TrackingFrame.h"

// The two text datagrams a receiver gets: "DMC01", NUL, the items separated by single
// spaces, NUL. Receivers rely on every byte of this layout.
namespace datagram {

inline constexpr std::string_view prefix{"DMC01\0", 6};

// The parameters message carries the channels in an order of its own.
inline constexpr std::array<ChannelField, 13> parameters_order{
    &TrackingFrame::x,        &TrackingFrame::y,    &TrackingFrame::z,      &TrackingFrame::pan,
    &TrackingFrame::tilt,     &TrackingFrame::roll, &TrackingFrame::foclen, &TrackingFrame::cx,
    &TrackingFrame::cy,       &TrackingFrame::k1,   &TrackingFrame::k2,     &TrackingFrame::focdist,
    &TrackingFrame::aperture,
};

// "CA 1920 1080 0 0 0 0 <chip_size_x> <chip_size_y> 0 0"
std::string constants_message(const TrackingFrame& frame);

// "PA 1 <thirteen channels> <counter>", each channel read from the frame as it is now.
std::string parameters_message(const TrackingFrame& frame, std::uint64_t counter);

}  // namespace datagram
