#include "Resampler.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/CameraModel.h"

namespace tools::relay {

// An input stream's latest sample and the one before it, written by the relay's thread and
// read by the engine's, each under the lock for the copy alone.
class LatestSample final : public engine::ChannelSource {
public:
    LatestSample(bool interpolate, double absent) : _interpolate(interpolate), _absent(absent) {}

    void update(const wire::ChannelValues& values, std::int64_t received_ns, std::string dropped) {
        const std::lock_guard lock(_lock);
        _previous = _latest;
        _latest = Held{values, received_ns};
        _dropped = std::move(dropped);
    }

    std::array<double, channel_count> values_at(double clock_seconds,
                                                double /*stream_seconds*/) const override {
        std::optional<Held> previous;
        Held latest;
        {
            const std::lock_guard lock(_lock);
            previous = _previous;
            latest = *_latest;
        }
        double fraction = 1.0;
        if (_interpolate && previous && latest.at_ns > previous->at_ns) {
            fraction = (clock_seconds * 1e9 - double(latest.at_ns)) /
                       double(latest.at_ns - previous->at_ns);
            fraction = std::clamp(fraction, 0.0, 1.0);
        }
        std::array<double, channel_count> values{};
        for (std::size_t channel = 0; channel < channel_count; ++channel) {
            const std::optional<double> to = latest.values[channel];
            const std::optional<double> from = previous ? previous->values[channel] : to;
            if (!to || !from || fraction == 1.0) {
                values[channel] = to.value_or(_absent);
                continue;
            }
            double step = *to - *from;
            if (is_angle(channel)) {
                step = std::remainder(step, 360.0);  // the shorter way round
            }
            values[channel] = *from + step * fraction;
        }
        return values;
    }

    std::string dropped() const {
        const std::lock_guard lock(_lock);
        return _dropped;
    }

private:
    struct Held {
        wire::ChannelValues values{};
        std::int64_t at_ns = 0;
    };

    const bool _interpolate;
    const double _absent;
    mutable std::mutex _lock;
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
        if (const std::string dropped = _latest->dropped(); !dropped.empty()) {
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

Resampler::Resampler(Settings settings)
    : _settings(std::move(settings)), _engine(engine::Engine::open_ended(_settings.record)) {
    _settings.conversion.settings.opentrackio.rate = _settings.rate;
    for (const wire::FormatName& format : wire::format_names) {
        Conversion& conversion = _conversions[std::size_t(format.format)];
        conversion = _settings.conversion;
        if (_settings.keep_format) {
            conversion.settings.format = format.format;
        }
    }
}

Resampler::~Resampler() { stop(); }

std::string Resampler::update(std::uint32_t stream, wire::Format from,
                              const wire::Observation& sample, std::int64_t received_ns) {
    const Conversion& conversion = _conversions[std::size_t(from)];
    if (stream >= _outputs.size()) {
        _outputs.resize(stream + 1);
    }
    std::optional<Output>& output = _outputs[stream];
    std::shared_ptr<wire::StreamEncoder> new_encoder;  // a new stream's, for the engine below
    if (!output) {
        auto latest = std::make_shared<LatestSample>(
            _settings.interpolate, wire::absent_value(conversion.settings.format));
        new_encoder = std::make_shared<NamingDropped>(
            encoder_for(conversion, stream, sample.identity), latest);
        output = Output{_input_of.size(), std::move(latest), new_encoder};
    }
    const wire::ChannelValues values = wire::channel_values(from, sample, conversion.settings);
    std::string dropped = dropped_channels(*output->encoder, values);
    // The values come first: the engine may ask for them as soon as it has the stream.
    output->latest->update(values, received_ns, dropped);
    if (new_encoder) {
        engine::StreamSettings settings;
        settings.encoder = std::move(new_encoder);
        settings.values = output->latest;
        settings.timeline = engine::Timeline(_settings.rate);
        settings.camera = stream;
        settings.destinations = _settings.destinations;
        settings.fault_seed = _settings.fault_seed;
        _input_of.push_back(stream);
        _engine->add_stream(std::move(settings));
    }
    if (dropped.empty() || output->dropped_named) {
        return {};
    }
    output->dropped_named = true;
    return dropped;
}

std::vector<engine::SentDatagram> Resampler::take_sent() {
    std::vector<engine::SentDatagram> sent = _engine->take_sent();
    for (engine::SentDatagram& datagram : sent) {
        datagram.route.stream = _input_of[datagram.route.stream];
    }
    return sent;
}

void Resampler::stop() { _engine->stop(); }

std::optional<Resampler::Counts> Resampler::counts(std::uint32_t stream,
                                                   std::size_t destination) const {
    if (stream >= _outputs.size() || !_outputs[stream] ||
        _outputs[stream]->engine_stream >= _engine->stream_count()) {
        return std::nullopt;
    }
    const net::Destination& target = _engine->target(_outputs[stream]->engine_stream, destination);
    return Counts{target.sent(), target.failed()};
}

}  // namespace tools::relay
