#pragma once

#include <string_view>

#include "wire/Observation.h"
#include "wire/opentrackio/Packet.h"

// The reading of an OpenTrackIO sample: what this program's monitor takes from a payload.
// Only the fields below are looked at; each may be absent (its channel is then empty), but a
// field that is present must have the schema's type (else `bad_payload`) and lie in its domain
// (else `field_out_of_domain`). Pure functions, callable from any thread; a payload nested
// deeper than 32 levels is refused, so no input exhausts the stack.
//
// - x, y, z, pan, tilt, roll: the translation and rotation of the transform whose id is
//   "Camera";
// - foclen: lens.pinholeFocalLength; focdist: lens.focusDistance times 1000; cx, cy:
//   lens.projectionOffset; k1, k2: the first two radial coefficients of lens.distortion[0];
//   aperture: never;
// - encoders: lens.encoders zoom, focus and iris, each 0-1;
// - chip size: static.camera.activeSensorPhysicalDimensions width and height;
// - sequence: timing.sequenceNumber;
// - identity: the sourceNumber, else the sourceId.
namespace wire::opentrackio {

// A whole sample's payload, in the encoding its header names.
wire::Decoded decode_payload(std::string_view payload, Encoding encoding);

// A datagram that carries a whole sample in one segment: its header checked (`read_header`),
// then its payload read. A segment of a longer sample is `incomplete_sample`; put those
// together with a `Reassembler`.
wire::Decoded decode(std::string_view datagram);

}  // namespace wire::opentrackio
