#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <variant>

#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "wire/Observation.h"
#include "wire/StreamEncoder.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Pitfalls.h"

// One OpenTrackIO sample built from the channel values: the payload a stream sends (the
// segments are made by `packets`), what a correct receiver reads from it, and what it could
// not carry. Every payload is valid against OpenTrackIO's JSON schema, whatever the values:
// a field whose value lies outside its domain (a focal length of 0, a NaN) is left out of
// that sample. Pure functions, callable from any thread.
namespace wire::opentrackio {

// A fresh "urn:uuid:" of a random (version 4) UUID in lower case, from `random`.
std::string random_urn(std::mt19937_64& random);

// Whether `text` is "urn:uuid:" and a UUID in lower-case hexadecimal, as identifiers must be.
bool is_urn_uuid(std::string_view text);

// A source's identifier as an option gives it: the text when it is a urn:uuid, else a
// one-line reason.
struct SourceId {
    std::string urn;
};
std::variant<SourceId, std::string> parse_source_id(std::string_view text);

// Which of OpenTrackIO's optional fields the samples carry.
enum class FieldSet : std::uint8_t {
    recommended,  // the camera transform, the lens, timing, and the static block now and then
    all,          // every field OpenTrackIO defines, in every sample, with varying values
    minimal,      // the identifiers, protocol, sequence number and camera transform only
    random,       // each optional field there or not by a draw per sample, often at its edges
    pitfalls,     // the recommended sample reshaped by one case of `pitfalls()` after another
};
inline constexpr std::array field_sets{FieldSet::recommended, FieldSet::all, FieldSet::minimal,
                                       FieldSet::random, FieldSet::pitfalls};
std::string_view field_set_name(FieldSet set);
// The field set of that name, or a one-line reason.
std::variant<FieldSet, std::string> parse_field_set(std::string_view text);

// What a stream adds to the channel values of one sample.
struct SampleContext {
    core::Rate rate;
    std::uint32_t sequence = 0;  // timing.sequenceNumber
    // The sample's time on the real-time clock, in nanoseconds since 1970-01-01 UTC: the
    // timecode counts from its midnight, in UTC.
    std::int64_t utc_ns = 0;
    // What timing.sampleTimestamp adds to `utc_ns`, in seconds: TAI − UTC for PTP's
    // timescale, 0 to leave it UTC.
    std::int64_t timestamp_offset_s = 0;
    std::string sample_id;  // "urn:uuid:" and a lower-case UUID, as `random_urn` gives
    std::string source_id;  // the same form
    std::uint32_t source_number = 1;
    ProtocolVersion version = ProtocolVersion::v1_0_1;
    core::ChannelLimits foclen_limits = core::default_limits(core::channel_index("foclen"));
    core::ChannelLimits focdist_limits = core::default_limits(core::channel_index("focdist"));
    bool with_static = false;  // whether the sample carries the static block (recommended)
    FieldSet fields = FieldSet::recommended;
    std::uint64_t draw = 0;  // what `all` and `random` draw their fields and values from
    PitfallPlace pitfall;    // with `pitfalls`: the case and the sample's place in it
    // What the tracker says of the sample: in tracker.status ("lost" or "tracking") and
    // timing.synchronization.offsets (translation and rotation the pose's age, lensEncoders
    // the lens's, in seconds) where a drawn set has those fields; elsewhere nowhere.
    wire::TrackerState tracker;
};

struct BuiltSample {
    std::string payload;        // serialised as asked
    wire::Observation meaning;  // what `decode_payload` gives for the payload
    std::string adjustment;     // empty, or "omitted lens.pinholeFocalLength, ..."
};

// The sample, field by field:
// - protocol, sampleId, sourceId, sourceNumber from `context`;
// - timing: mode "internal", sampleRate, sampleTimestamp (utc_ns moved by timestamp_offset_s),
//   sequenceNumber, and the timecode of utc_ns (`timecode_at`);
// - transforms: one, "Camera": translation x, y, z in metres, rotation pan, tilt, roll in
//   degrees;
// - lens: pinholeFocalLength = foclen (mm), focusDistance = focdist / 1000 (m),
//   projectionOffset = cx, cy, distortion radial = k1, k2, and encoders: zoom and focus are
//   foclen's and focdist's positions between their limits, iris is the aperture, each clamped
//   to 0-1 (noted as "clamped ...");
// - with `with_static`, static.camera (the frame's chip size in mm, 1920x1080 photosites, the
//   capture rate) and static.tracker (this program as make and model).
// A focal length or focus distance not above 0, a NaN or an infinity, a k2 without a k1, or one
// half of the projection offset alone is left out, and so is a field its context cannot fill.
//
// That is the recommended set. The others draw their fields from `context.draw`:
// - `minimal`: protocol, sampleId, sourceId, sourceNumber, timing.sequenceNumber and one
//   transform, the camera's, with no id;
// - `all`: every field, lists of three (the transforms a crane base, its arm and the camera),
//   the static block in every sample, timing.mode internal or external;
// - `random`: each optional field there one time in two, values at their domain's edges one
//   time in three; protocol, sampleId, sourceId, sourceNumber and timing.sequenceNumber always.
// - `pitfalls`: the recommended sample, edited by its case of `pitfalls()` (context.pitfall);
//   the adjustment begins "pitfall: " and the case's name. The case's packets and version are
//   the stream's to apply.
// Where a drawn sample has a field that carries a channel (the last transform, the lens fields
// above, the timing, captureFrameRate and activeSensorPhysicalDimensions), it carries the
// channel's value as the recommended set does; the other fields hold drawn values.
BuiltSample build_sample(const std::array<double, core::channel_count>& values,
                         const SampleContext& context, Encoding encoding);

// Whether samples of field set `fields` have a place for channel `channel`, as build_sample()
// places the channels: the recommended set has one for every channel (the aperture as the
// iris encoder), `all` and `random` too, in the samples whose draw holds the field; `minimal`
// only for the camera transform's, the position and the angles.
bool carries_channel(FieldSet fields, std::size_t channel);

// The channel values an OpenTrackIO sample stands for, the inverse of build_sample(): the
// values it carries as they are, and where it leaves out the focal length or the focus
// distance but has the lens encoder, the value at the encoder's position between the limits;
// the aperture is the iris encoder. What the sample does not carry stays empty.
wire::ChannelValues channel_values(const wire::Observation& sample,
                                   core::ChannelLimits foclen_limits,
                                   core::ChannelLimits focdist_limits);

}  // namespace wire::opentrackio
