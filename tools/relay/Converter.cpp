#include "Converter.h"

#include <algorithm>
#include <cmath>

#include "wire/freed/FreedStream.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Sample.h"
#include "wire/text/TextStream.h"

namespace tools::relay {

namespace {

constexpr std::int64_t constants_interval_ns = 1'000'000'000;
constexpr std::uint32_t highest_camera_id = 255;
// Spreads the streams' seeds, as the sender's cameras are spread.
constexpr std::uint64_t stream_seed_step = 0x9e3779b97f4a7c15;

// Whether the target format has a place for channel `channel`.
bool carries(const Conversion& conversion, std::size_t channel) {
    if (conversion.format != wire::Format::freed) {
        return true;
    }
    constexpr std::array freed_channels{channel_index("x"),      channel_index("y"),
                                        channel_index("z"),      channel_index("pan"),
                                        channel_index("tilt"),   channel_index("roll"),
                                        channel_index("foclen"), channel_index("focdist")};
    if (channel == channel_index("aperture")) {
        return conversion.freed.spare == wire::freed::Spare::iris12 ||
               conversion.freed.spare == wire::freed::Spare::fnumber;
    }
    return std::find(freed_channels.begin(), freed_channels.end(), channel) != freed_channels.end();
}

}  // namespace

wire::ChannelValues channel_values(wire::Format from, const wire::Observation& sample,
                                   const Conversion& conversion) {
    switch (from) {
        case wire::Format::freed:
            return wire::freed::channel_values(sample, conversion.freed);
        case wire::Format::opentrackio:
            return wire::opentrackio::channel_values(sample, conversion.freed.foclen,
                                                     conversion.freed.focdist);
        case wire::Format::text:
            break;
    }
    return sample.values;
}

std::string dropped_channels(const Conversion& conversion, const wire::ChannelValues& values) {
    std::string dropped;
    for (std::size_t channel = 0; channel < channel_count; ++channel) {
        if (values[channel] && !carries(conversion, channel)) {
            dropped += (dropped.empty() ? "" : ",") + std::string(channels[channel].name);
        }
    }
    return dropped;
}

double absent_value(wire::Format format) {
    return format == wire::Format::opentrackio ? std::nan("") : 0.0;
}

std::unique_ptr<wire::StreamEncoder> encoder_for(const Conversion& conversion, std::uint32_t stream,
                                                 const wire::Identity& identity) {
    // Where the input names no camera or source, the stream's own number keeps streams apart.
    const std::uint32_t number = identity.camera          ? *identity.camera
                                 : identity.source_number ? *identity.source_number
                                                          : stream + 1;
    switch (conversion.format) {
        case wire::Format::freed: {
            const auto camera =
                std::uint8_t(conversion.camera_id.value_or(std::min(number, highest_camera_id)));
            return std::make_unique<wire::freed::FreedStream>(camera, conversion.freed, false);
        }
        case wire::Format::opentrackio: {
            wire::opentrackio::SourceSettings settings = conversion.opentrackio;
            settings.source_number = conversion.source_number.value_or(
                std::clamp(number, wire::opentrackio::lowest_source_number,
                           wire::opentrackio::highest_source_number));
            if (!identity.source_id.empty()) {
                settings.source_id = identity.source_id;
            }
            if (conversion.seed) {
                settings.seed = *conversion.seed + (stream + 1) * stream_seed_step;
            }
            settings.foclen_limits = conversion.freed.foclen;
            settings.focdist_limits = conversion.freed.focdist;
            return std::make_unique<wire::opentrackio::OpenTrackIoStream>(settings);
        }
        case wire::Format::text:
            break;
    }
    return std::make_unique<wire::text::TextStream>();
}

Converter::Converter(Conversion conversion) : _conversion(std::move(conversion)) {}

Converter::Converted Converter::convert(std::uint32_t stream, wire::Format from,
                                        const wire::Observation& sample,
                                        std::int64_t received_realtime_ns, wire::Meaning meaning) {
    if (stream >= _outputs.size()) {
        _outputs.resize(stream + 1);
    }
    Output& output = _outputs[stream];
    if (!output.encoder) {
        output.encoder = encoder_for(_conversion, stream, sample.identity);
    }

    const wire::ChannelValues values = channel_values(from, sample, _conversion);
    wire::SampleInput input;
    input.index = output.samples++;
    input.due_realtime_ns = received_realtime_ns;
    for (std::size_t channel = 0; channel < channel_count; ++channel) {
        input.values[channel] = values[channel].value_or(absent_value(_conversion.format));
    }
    const std::string dropped = dropped_channels(_conversion, values);

    Converted converted;
    if (_conversion.format == wire::Format::text &&
        (!output.next_constants_ns || received_realtime_ns >= *output.next_constants_ns)) {
        converted.messages.push_back(output.encoder->constants(meaning));
        output.next_constants_ns = received_realtime_ns + constants_interval_ns;
    }
    wire::Encoded encoded = output.encoder->sample(input, meaning);
    if (!dropped.empty()) {
        encoded.adjustment =
            "dropped " + dropped + (encoded.adjustment.empty() ? "" : "; " + encoded.adjustment);
        if (!output.dropped_named) {
            output.dropped_named = true;
            converted.first_dropped = dropped;
        }
    }
    converted.messages.push_back(std::move(encoded));
    return converted;
}

}  // namespace tools::relay
