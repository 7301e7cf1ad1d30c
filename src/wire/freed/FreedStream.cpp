/*
 * Makes each sample into one FreeD datagram: one of three channel functions gives the message and
 * its adjustment, encode() turns that message into bytes, and the meaning, when asked for, is
 * derived from the same message.
 */
#include "wire/freed/FreedStream.h"

#include <utility>

#include "wire/freed/Pitfalls.h"

namespace wire::freed {

FreedStream::FreedStream(std::uint8_t camera_id, const Mapping& mapping, bool edge_motion,
                         std::uint64_t pitfall_samples)
    : _camera_id(camera_id),
      _mapping(mapping),
      _edge_motion(edge_motion),
      _pitfall_samples(pitfall_samples) {}

bool FreedStream::carries(std::size_t channel) const { return carries_channel(_mapping, channel); }

wire::Encoded FreedStream::sample(const wire::SampleInput& input, wire::Meaning meaning) {
    // Edge motion wins when pitfall samples are asked for as well; the plain mapping is what
    // remains when neither is.
    Mapped mapped =
        _edge_motion ? edge_channels(input.values, input.index, _camera_id, _mapping)
        : _pitfall_samples > 0
            ? pitfall_channels(input.values, input.index, _pitfall_samples, _camera_id, _mapping)
            : map_channels(input.values, input.index, _camera_id, _mapping);
    wire::Encoded encoded;
    encoded.datagrams.push_back(encode(mapped.message));
    if (meaning == wire::Meaning::include) {
        encoded.meaning = observation_of(mapped.message);
    }
    encoded.adjustment = std::move(mapped.adjustment);
    return encoded;
}

}  // namespace wire::freed
