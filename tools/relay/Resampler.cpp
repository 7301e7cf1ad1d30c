#include "Resampler.h"

#include <algorithm>
#include <cmath>

#include "engine/CameraModel.h"

namespace tools::relay {

// An input stream's latest sample and the one before it, written as samples arrive and read
// as the stream's samples fall due, both on the run's thread.
class LatestSample final : public engine::ChannelSource {
public:
    LatestSample(bool interpolate, double absent) : _interpolate(interpolate), _absent(absent) {}

    void update(const wire::ChannelValues& values, std::int64_t received_ns, std::string dropped) {
        _previous = _latest;
        _latest = Held{values, received_ns};
        _dropped = std::move(dropped);
    }

    std::array<double, core::channel_count> values_at(double clock_seconds,
                                                      double /*stream_seconds*/) const override {
        const Held& latest = *_latest;
        double fraction = 1.0;
        if (_interpolate && _previous && latest.at_ns > _previous->at_ns) {
            fraction = (clock_seconds * 1e9 - double(latest.at_ns)) /
                       double(latest.at_ns - _previous->at_ns);
            fraction = std::clamp(fraction, 0.0, 1.0);
        }
        std::array<double, core::channel_count> values{};
        for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
            const std::optional<double> to = latest.values[channel];
            const std::optional<double> from = _previous ? _previous->values[channel] : to;
            if (!to || !from || fraction == 1.0) {
                values[channel] = to.value_or(_absent);
                continue;
            }
            double step = *to - *from;
            if (core::is_angle(channel)) {
                step = std::remainder(step, 360.0);  // the shorter way round
            }
            values[channel] = *from + step * fraction;
        }
        return values;
    }

    const std::string& dropped() const { return _dropped; }

private:
    struct Held {
        wire::ChannelValues values{};
        std::int64_t at_ns = 0;
    };

    const bool _interpolate;
    const double _absent;
    std::optional<Held> _previous;
    std::optional<Held> _latest;
    std::string _dropped;
};

namespace {

// Encodes as its format does, with the channels the latest input sample drops named first in
// each sample's adjustment, as the relay's conversion names them.
class NamingDropped final : public wire::StreamEncoder {
public:
    NamingDropped(std::unique_ptr<wire::StreamEncoder> format,
                  std::shared_ptr<const LatestSample> latest)
        : _format(std::move(format)), _latest(std::move(latest)) {}

    std::string_view name() const override { return _format->name(); }
    bool carries(std::size_t channel) const override { return _format->carries(channel); }

    wire::Encoded sample(const wire::SampleInput& input, wire::Meaning meaning) override {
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
    std::shared_ptr<const LatestSample> _latest;
};

}  // namespace

Resampler::Resampler(Settings settings) : _settings(std::move(settings)) {
    _settings.conversion.settings.opentrackio.rate = _settings.rate;
    for (const wire::FormatName& format : wire::format_names) {
        Conversion& conversion = _conversions[std::size_t(format.format)];
        conversion = _settings.conversion;
        if (_settings.keep_format) {
            conversion.settings.format = format.format;
        }
    }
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
        auto latest = std::make_shared<LatestSample>(
            _settings.interpolate, wire::absent_value(conversion.settings.format));
        auto encoder = std::make_shared<NamingDropped>(
            encoder_for(conversion, stream, sample.identity), latest);
        output = Output{latest, encoder, {}};
        engine::StreamSettings& settings = update.new_stream.emplace();
        settings.encoder = std::move(encoder);
        settings.values = std::move(latest);
        settings.timeline = engine::Timeline(_settings.rate);
        settings.camera = stream;
    }
    const wire::ChannelValues values = wire::channel_values(from, sample, conversion.settings);
    output->latest->update(values, received_ns, dropped_channels(*output->encoder, values));
    update.newly_dropped = output->dropped.newly_dropped(*output->encoder, values);
    return update;
}

}  // namespace tools::relay
