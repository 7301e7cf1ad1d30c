#pragma once

#include <optional>
#include <string_view>

#include "wire/Observation.h"
#include "wire/opentrackio/Packet.h"

// The reading of an OpenTrackIO sample: what this program's monitor takes from a payload.
// The whole sample is first held to the field table (`sample_field`), each field once: a field
// that is present must have its type and every member its object requires (else
// `bad_payload`), and lie in its domain: bounds, lengths, choices, forms (else
// `field_out_of_domain`); the reason names the field by its path. Members the table does not
// know are let be. Only then are the fields below read; each may be absent (its channel is
// then empty). Pure functions, callable from any thread; a payload nested deeper than 32
// levels is refused, so no input exhausts the stack.
//
// - x, y, z, pan, tilt, roll: the translation and rotation of the transform whose id is
//   "Camera";
// - foclen: lens.pinholeFocalLength; focdist: lens.focusDistance times 1000; cx, cy:
//   lens.projectionOffset; k1, k2: the first two radial coefficients of lens.distortion[0];
//   aperture: never;
// - encoders: lens.encoders zoom, focus and iris, each 0-1;
// - chip size: static.camera.activeSensorPhysicalDimensions width and height;
// - sequence: timing.sequenceNumber;
// - timestamp: timing.sampleTimestamp, seconds (48 bits) and nanoseconds (32 bits), both;
// - identity: the sourceNumber, else the sourceId;
// - protocol_version: the version the sample is read as (below), which protocol.version names
//   (three integers 0-9).
namespace wire::opentrackio {

// What decides the version a sample is read as, and so the checksum its datagrams must carry.
// Each datagram is taken when its checksum is either version's sum, since which one applies
// may only be known once the payload is read, and for a segmented sample once its segments
// are together. The sample is read as the version the reader is told (`forced`), else as the
// one it claims in protocol.version ([1,0,0] is 1.0.0; any other is read by 1.0.1's rules,
// which later versions keep), else as the one its datagrams are summed as (1.0.1 when both).
// It is then refused unless every one of its datagrams is summed as that version:
// `checksum_1_0_0` when read as 1.0.1 but summed as 1.0.0 did, else `bad_checksum`. The
// version is checked before the fields are read: only protocol.version (and that protocol is
// an object) is held to the field table first, then the checksums, then the rest.
struct VersionChoice {
    SummedAs summed_as;  // of every datagram of the sample
    std::optional<ProtocolVersion> forced;
};

// A whole sample's payload, in the encoding its header names.
wire::Decoded decode_payload(std::string_view payload, Encoding encoding,
                             const VersionChoice& choice = {});

// A datagram that carries a whole sample in one segment: its header checked (`read_header`),
// then its payload read as `forced`, else as its own version. A segment of a longer sample is
// `incomplete_sample`; put those together with a `Reassembler`.
wire::Decoded decode(std::string_view datagram,
                     std::optional<ProtocolVersion> forced = std::nullopt);

}  // namespace wire::opentrackio
