/*
 * Pairs each datagram with the observation it stands for. The kind is filled in on every call, the
 * numbers only when the caller asks for the meaning.
 */
#include "wire/text/TextStream.h"

#include "wire/text/Encoder.h"

namespace wire::text {

wire::Encoded TextStream::sample(const wire::SampleInput& input, wire::Meaning meaning) {
    core::FrameSnapshot snapshot = _defaults;
    snapshot.values = input.values;
    snapshot.counter = input.index;
    wire::Encoded encoded;
    encoded.datagrams.push_back(parameters_message(snapshot));
    encoded.meaning.kind = wire::Observation::Kind::sample;
    if (meaning == wire::Meaning::include) {
        encoded.meaning.sequence = input.index;
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            // Index by index, in the order of input.values; parameters_order rearranges the
            // datagram alone.
            encoded.meaning.values[i] = input.values[i];
        }
    }
    return encoded;
}

wire::Encoded TextStream::constants(wire::Meaning meaning) {
    wire::Encoded encoded;
    encoded.datagrams.push_back(constants_message(_defaults));
    encoded.meaning.kind = wire::Observation::Kind::constants;
    if (meaning == wire::Meaning::include) {
        // Taken from the same _defaults as the datagram, so the two agree.
        encoded.meaning.chip_size = wire::ChipSize{_defaults.chip_size_x, _defaults.chip_size_y};
    }
    return encoded;
}

}  // namespace wire::text
