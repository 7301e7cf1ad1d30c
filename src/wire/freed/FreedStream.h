#pragma once

#include <cstdint>

#include "wire/StreamEncoder.h"
#include "wire/freed/Mapping.h"

namespace wire::freed {

// FreeD as a stream: one D1 message per sample, from the channel values through the
// mapping, or the edge motion in place of the values' angles, positions and lens, or with
// `pitfall_samples` above 0 the pitfall cases (pitfall_channels), that many samples each. There is
// no constants message. The meaning of each datagram is what a correct receiver reads from
// it (the quantised, wrapped and saturated values), and the adjustment says what the
// mapping could not carry as given.
class FreedStream final : public wire::StreamEncoder {
public:
    FreedStream(std::uint8_t camera_id, const Mapping& mapping, bool edge_motion,
                std::uint64_t pitfall_samples = 0);

    std::string_view name() const override { return "freed"; }
    // As the mapping places the channels, whatever the motion: see `carries_channel`.
    bool carries(std::size_t channel) const override;
    wire::Encoded sample(const wire::SampleInput& input, wire::Meaning meaning) override;

private:
    std::uint8_t _camera_id;
    Mapping _mapping;
    bool _edge_motion;
    std::uint64_t _pitfall_samples;
};

}  // namespace wire::freed
