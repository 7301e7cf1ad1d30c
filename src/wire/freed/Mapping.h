#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/TrackingFrame.h"
#include "wire/Observation.h"
#include "wire/freed/Message.h"
#include "wire/freed/Profiles.h"

// From the generator's channel values to a D1 message, and the boundary sequence ("edges")
// that puts a receiver's field decoding to the test. Pure functions, safe from any thread;
// nothing throws, and no input, however wild, gives a field outside its range.
//
// The channels and what becomes of them:
// - pan, tilt, roll: degrees, wrapped into [-180, 180) in whole 1/32768 degree units, so
//   +180 and -180 both give 0xA60000.
// - x, y, z: metres times 64000, rounded; beyond the 24-bit range they saturate at
//   0x7FFFFF or 0x800000 rather than wrap.
// - foclen to zoom, focdist to focus: linear from the channel's limits onto the encoder
//   range, lo limit to range.lo and hi limit to range.hi; outside the limits the count stays
//   at the range's end; equal limits give range.lo.
// - aperture to the spare bits, as the mapping's `Spare` says (see Profiles.h).
// - k1, k2, cx, cy: not carried.
//
// What could not be carried as given is noted in `Mapped::adjustment`, for the record:
// empty, or up to three groups joined by "; ", in this order, each listing channel names in
// `core::channels` order joined by ",":
//   "saturated x,z"          a position beyond 24 bits (an infinite one too) saturated;
//   "not a number: pan,foclen"  a NaN: an angle or position encodes 0, zoom or focus the
//                            range's lo end, the aperture counts as 0 (iris closed,
//                            f-number 0); a NaN aperture is noted only when the spare uses it;
//   "infinite: roll"         an infinite angle, which has no direction, encodes 0.
// Lens values beyond their limits and apertures outside 0..1 are clamped without a note:
// the limits define the mapping.
namespace wire::freed {

struct Mapping {
    EncoderRange zoom;
    EncoderRange focus;
    Spare spare = Spare::zero;
    // The spans of the channels that map onto the whole zoom and focus ranges; `lo` above
    // `hi` maps inverted.
    core::ChannelLimits foclen = core::default_limits(core::channel_index("foclen"));
    core::ChannelLimits focdist = core::default_limits(core::channel_index("focdist"));
};

// The profile's ranges and spare with the channels' default limits; override members as
// options say.
Mapping mapping_of(const Profile& profile);

// Whether a message under `mapping` has a place for channel `channel` (as listed above): the
// angles, the position, foclen and focdist always, the aperture when the spare carries it,
// k1, k2, cx and cy never.
bool carries_channel(const Mapping& mapping, std::size_t channel);

struct Mapped {
    Message message;
    std::string adjustment;  // see above; empty if everything was carried as given
};

// The message for one sample: `values` in `core::channels` order, `sample_index` the stream's
// sample number (the fnumber spare counts it).
Mapped map_channels(const std::array<double, core::channel_count>& values,
                    std::uint64_t sample_index, std::uint8_t camera_id, const Mapping& mapping);

// The channel values a FreeD sample stands for under `mapping`, the inverse of
// map_channels(): what a receiver that knows the mapping reads back.
// - pan, tilt, roll, x, y, z: as decoded;
// - foclen and focdist: the zoom and focus counts, linear from the range onto the limits, so
//   range.lo gives the lo limit and range.hi the hi limit; a count beyond the range goes
//   beyond the limits in proportion, and a range with equal ends gives the lo limit;
// - aperture: only where the spare carries it: iris12 from 0x555 (0) to 0xFFF (1), counts
//   below 0x555 give 0; fnumber the low 12 bits over 100;
// - k1, k2, cx, cy: empty, as FreeD has no place for them.
// Channels the observation lacks (it is no FreeD sample) stay empty.
wire::ChannelValues channel_values(const wire::Observation& sample, const Mapping& mapping);

// The edge motion: each code of `edge_codes` in turn, in all six of pan, tilt, roll, x, y
// and z as a 24-bit pattern (0xFFFFFF is raw -1), for `edge_hold_samples` samples, then the
// next, cycling. Zoom and focus are 0 on even steps and 0xFFFFFF on odd ones. The spare is
// the mapping's, from the aperture in `values` as map_channels() gives it, and so is the
// adjustment (a NaN aperture).
inline constexpr std::array<std::uint32_t, 7> edge_codes{
    0x000000,  // zero
    0x000001,  // the smallest step up
    0xFFFFFF,  // -1: the sign bit with the smallest magnitude
    0x7FFFFF,  // the largest positive
    0x800000,  // the most negative
    0xA60000,  // -180 degrees
    0x5A0000,  // +180 degrees
};
inline constexpr std::uint64_t edge_hold_samples = 6;

Mapped edge_channels(const std::array<double, core::channel_count>& values,
                     std::uint64_t sample_index, std::uint8_t camera_id, const Mapping& mapping);

}  // namespace wire::freed
