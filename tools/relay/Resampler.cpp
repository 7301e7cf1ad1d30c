#include "Resampler.h"

#include <algorithm>
#include <cmath>

#include "ReceivedSamples.h"

namespace tools::relay {

namespace {

// Most of an input's recent samples kept for a delay, whatever the input's rate.
constexpr std::size_t most_kept = 4096;
// Kept beyond a delay's frames, on --rate's clock: the sample before the time read and the one
// before that, which --interpolate reads, with room.
constexpr double frames_beyond_delay = 3.0;

// Encodes as its format does, with the channels the latest input sample drops named first in
// each sample's adjustment, as the relay's conversion names them, and the channels it does not
// carry absent whatever value faults made of them.
class NamingDropped final : public wire::StreamEncoder {
public:
    NamingDropped(std::unique_ptr<wire::StreamEncoder> format,
                  std::shared_ptr<const ReceivedSamples> latest, double absent)
        : _format(std::move(format)), _latest(std::move(latest)), _absent(absent) {}

    std::string_view name() const override { return _format->name(); }
    bool carries(std::size_t channel) const override { return _format->carries(channel); }

    wire::Encoded sample(const wire::SampleInput& given, wire::Meaning meaning) override {
        wire::SampleInput input = given;
        for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
            if (!_latest->carries(channel)) {
                input.values[channel] = _absent;
            }
        }
        wire::Encoded encoded = _format->sample(input, meaning);
        if (const std::string& dropped = _latest->dropped(); !dropped.empty()) {
            encoded.adjustment = "dropped " + dropped +
                                 (encoded.adjustment.empty() ? "" : "; " + encoded.adjustment);
        }
        return encoded;
    }

    std::int64_t constants_interval_ns() const override { return _format->constants_interval_ns(); }
    wire::Encoded constants(wire::Meaning meaning) override { return _format->constants(meaning); }

private:
    std::unique_ptr<wire::StreamEncoder> _format;
    std::shared_ptr<const ReceivedSamples> _latest;
    double _absent;
};

}  // namespace

Resampler::Resampler(Settings settings)
    : _settings(std::move(settings)),
      // Without a delay, the latest and the one or two before it; with one, what the horizon
      // reaches back to, up to most_kept samples.
      _kept(_settings.longest_delay_frames > 0 ? most_kept : std::size_t(frames_beyond_delay)),
      _horizon_s((_settings.longest_delay_frames + frames_beyond_delay) *
                 double(_settings.rate.den) / double(_settings.rate.num)) {
    _settings.conversion.settings.opentrackio.rate = _settings.rate;
    _conversions = conversions_by_format(_settings.conversion, _settings.keep_format);
}

Resampler::Update Resampler::update(std::uint32_t stream, wire::Format from,
                                    const wire::Observation& sample, std::int64_t received_ns) {
    const Conversion& conversion = _conversions[std::size_t(from)];
    if (stream >= _outputs.size()) {
        _outputs.resize(stream + 1);
    }
    std::optional<Output>& output = _outputs[stream];
    Update update;
    if (!output) {
        const double absent = wire::absent_value(conversion.settings.format);
        auto latest = std::make_shared<ReceivedSamples>(
            _settings.interpolate ? ReceivedSamples::Reading::behind
                                  : ReceivedSamples::Reading::held,
            absent, _kept, _settings.longest_delay_frames > 0 ? _horizon_s : 0.0);
        for (std::size_t copy = 0; copy < std::max<std::size_t>(_settings.copies, 1); ++copy) {
            auto encoder = std::make_shared<NamingDropped>(
                encoder_for(conversion, stream, sample.identity), latest, absent);
            if (!output) {
                output = Output{latest, encoder, {}};
            }
            engine::StreamSettings& settings = update.new_streams.emplace_back();
            settings.encoder = std::move(encoder);
            settings.values = latest;
            settings.timeline = engine::Timeline(_settings.rate);
            settings.camera = stream;
        }
    }
    const wire::ChannelValues values = wire::channel_values(from, sample, conversion.settings);
    output->latest->add(values, double(received_ns) / 1e9,
                        dropped_channels(*output->encoder, values));
    update.newly_dropped = output->dropped.newly_dropped(*output->encoder, values);
    return update;
}

}  // namespace tools::relay
