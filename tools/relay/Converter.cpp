/*
 * Turns a decoded sample into the messages that go out for it, through an encoder kept per input
 * stream. convert() picks the conversion by input format, makes the stream's encoder when its
 * first sample comes, works out the channel values and hands them over, after a constants message
 * when one is due. Channels the encoder has no place for are named in every sample's adjustment,
 * but to the caller once per stream. Streams share the conversions; sample counts, constants times
 * and dropped channels are each stream's own.
 */
#include "Converter.h"

#include <algorithm>

#include "wire/freed/Message.h"
#include "wire/opentrackio/Packet.h"

namespace tools::relay {

std::string dropped_channels(const wire::StreamEncoder& encoder,
                             const wire::ChannelValues& values) {
    std::string dropped;
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        if (values[channel] && !encoder.carries(channel)) {
            dropped += (dropped.empty() ? "" : ",") + std::string(core::channels[channel].name);
        }
    }
    return dropped;
}

std::string DroppedChannels::newly_dropped(const wire::StreamEncoder& encoder,
                                           const wire::ChannelValues& values) {
    // Each channel has its bit in _named, and shifting a 32-bit value by 32 or more would be
    // undefined.
    static_assert(core::channel_count <= 32);
    std::string named;
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        const std::uint32_t bit = 1U << channel;
        if (values[channel] && !encoder.carries(channel) && (_named & bit) == 0) {
            _named |= bit;
            named += (named.empty() ? "" : ",") + std::string(core::channels[channel].name);
        }
    }
    return named;
}

std::unique_ptr<wire::StreamEncoder> encoder_for(const Conversion& conversion, std::uint32_t stream,
                                                 const wire::Identity& identity) {
    // Where the input names no camera or source, the stream's own number keeps streams apart.
    const std::uint32_t number = identity.camera          ? *identity.camera
                                 : identity.source_number ? *identity.source_number
                                                          : stream + 1;
    wire::EncoderSettings settings = conversion.settings;
    // The cap applies to the number from the input or the stream; a camera ID the conversion gives
    // is used as it stands. The minimum is taken before the cast, as 300 cut to eight bits would
    // turn into 44.
    settings.camera_id = conversion.camera_id.value_or(
        std::uint8_t(std::min<std::uint32_t>(number, wire::freed::highest_camera_id)));
    wire::opentrackio::SourceSettings& source = settings.opentrackio;
    source.source_number = conversion.source_number.value_or(std::clamp(
        number, wire::opentrackio::lowest_source_number, wire::opentrackio::highest_source_number));
    if (!identity.source_id.empty()) {
        source.source_id = identity.source_id;
    }
    // Mixing in the stream's number gives streams seeds of their own; with no seed set, none is
    // made up here.
    if (source.seed) {
        source.seed = wire::stream_seed(*source.seed, stream);
    }
    return wire::make_encoder(settings);
}

std::array<Conversion, wire::format_names.size()> conversions_by_format(
    const Conversion& conversion, bool keep_format) {
    std::array<Conversion, wire::format_names.size()> conversions;
    for (const wire::FormatName& format : wire::format_names) {
        Conversion& each = conversions[std::size_t(format.format)];
        each = conversion;
        if (keep_format) {
            each.settings.format = format.format;
        }
    }
    return conversions;
}

Converter::Converter(const Conversion& conversion, bool keep_format)
    : _conversions(conversions_by_format(conversion, keep_format)) {}

Converter::Converted Converter::convert(std::uint32_t stream, wire::Format from,
                                        const wire::Observation& sample,
                                        std::int64_t received_realtime_ns, wire::Meaning meaning,
                                        const wire::SampleInput* faulted) {
    // The conversion is looked up by the format of this sample, but the encoder below is made
    // once, from the stream's first sample. A stream must therefore keep to one input format, and
    // a later change of identity does not reach its encoder.
    const Conversion& conversion = _conversions[std::size_t(from)];
    const wire::Format format = conversion.settings.format;
    if (stream >= _outputs.size()) {
        _outputs.resize(stream + 1);
    }
    Output& output = _outputs[stream];
    if (!output.encoder) {
        output.encoder = encoder_for(conversion, stream, sample.identity);
    }

    const wire::ChannelValues values = wire::channel_values(from, sample, conversion.settings);
    wire::SampleInput input;
    if (faulted != nullptr) {
        input.tracker = faulted->tracker;
    }
    input.index = output.samples++;
    input.due_realtime_ns = received_realtime_ns;
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        // Absence is tested first, so that a faulted value cannot make a channel appear that the
        // sample did not carry.
        input.values[channel] = !values[channel]     ? wire::absent_value(format)
                                : faulted != nullptr ? faulted->values[channel]
                                                     : *values[channel];
    }
    const std::string dropped = dropped_channels(*output.encoder, values);

    Converted converted;
    const std::int64_t constants_interval_ns = output.encoder->constants_interval_ns();
    // The next constants are counted from the sample that set off the last ones, not on a fixed
    // grid: with an interval of 5 s, samples at 0, 4.9 and 5.2 s send constants at 0 and 5.2 s,
    // and then from 10.2 s on.
    if (constants_interval_ns > 0 &&
        (!output.next_constants_ns || received_realtime_ns >= *output.next_constants_ns)) {
        converted.messages.push_back(output.encoder->constants(meaning));
        output.next_constants_ns = received_realtime_ns + constants_interval_ns;
    }
    wire::Encoded encoded = output.encoder->sample(input, meaning);
    if (!dropped.empty()) {
        encoded.adjustment =
            "dropped " + dropped + (encoded.adjustment.empty() ? "" : "; " + encoded.adjustment);
        converted.newly_dropped = output.dropped.newly_dropped(*output.encoder, values);
    }
    converted.messages.push_back(std::move(encoded));
    return converted;
}

}  // namespace tools::relay
