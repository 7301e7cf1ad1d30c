#include "SendSession.h"

#include <map>

#include "engine/CameraModel.h"
#include "wire/freed/FreedStream.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/text/TextStream.h"

namespace tools::send {

namespace {

// A moving channel's limits, else the channel's default ones: what lens encoders count between.
wire::freed::ChannelLimits limits_of(const engine::MotionPlan& plan, std::size_t channel) {
    const std::optional<engine::WaveLimits>& moving = plan.moving[channel];
    return moving ? wire::freed::ChannelLimits{moving->lo, moving->hi}
                  : wire::freed::ChannelLimits{channels[channel].default_min,
                                               channels[channel].default_max};
}

std::shared_ptr<wire::StreamEncoder> camera_encoder(const SendOptions& options,
                                                    std::size_t camera) {
    if (options.replay) {
        return std::make_shared<ReplayStream>(options.replay->capture);
    }
    const FormatOptions& format = options.format;
    switch (format.format) {
        case wire::Format::freed: {
            wire::freed::Mapping mapping = format.mapping;
            mapping.foclen = limits_of(options.plan, channel_index("foclen"));
            mapping.focdist = limits_of(options.plan, channel_index("focdist"));
            return std::make_shared<wire::freed::FreedStream>(
                std::uint8_t(format.camera_id + camera), mapping, format.edges);
        }
        case wire::Format::opentrackio: {
            wire::opentrackio::StreamSettings settings = format.opentrackio;
            settings.rate_num = options.rate.num;
            settings.rate_den = options.rate.den;
            settings.source_number += std::uint32_t(camera);
            // Each camera's identifiers from a seed of its own, all from the run's seed.
            settings.seed = options.plan.wave.seed * 1'000'003 + camera;
            const wire::freed::ChannelLimits foclen =
                limits_of(options.plan, channel_index("foclen"));
            const wire::freed::ChannelLimits focdist =
                limits_of(options.plan, channel_index("focdist"));
            settings.foclen_limits = {foclen.lo, foclen.hi};
            settings.focdist_limits = {focdist.lo, focdist.hi};
            return std::make_shared<wire::opentrackio::OpenTrackIoStream>(settings);
        }
        case wire::Format::text:
            break;
    }
    return std::make_shared<wire::text::TextStream>();
}

// The streams of one camera: one per drift among its destinations, since drift is the
// stream's clock; without drift, one stream to every destination.
std::vector<engine::StreamSettings> camera_streams(const SendOptions& options, std::size_t camera) {
    std::map<double, engine::StreamSettings> by_drift;
    for (auto [endpoint, faults] : options.destinations) {
        if (options.default_destination) {
            auto own = tools::parse_endpoint(options.format.default_destination(camera));
            endpoint = std::get<tools::Endpoint>(own);
        }
        auto [at, made] = by_drift.try_emplace(faults.drift_ppm);
        engine::StreamSettings& settings = at->second;
        if (made) {
            settings.encoder = camera_encoder(options, camera);
            settings.rate = options.rate;
            settings.drift_ppm = faults.drift_ppm;
            settings.camera = camera;
            settings.fault_seed = options.plan.wave.seed;
            if (options.replay) {
                settings.sample_offsets = replay_timeline(*options.replay);
            } else {
                settings.values = [model =
                                       engine::CameraModel(options.plan, camera, options.cameras)](
                                      double clock_seconds, double stream_seconds) {
                    return model.values_at(clock_seconds, stream_seconds);
                };
            }
        }
        // The text format has no camera field: camera k goes to the next port up. The other
        // formats name the camera in every message.
        const int port_step = options.format.format == wire::Format::text ? int(camera) : 0;
        settings.destinations.push_back({endpoint.host, endpoint.port + port_step, faults});
    }
    std::vector<engine::StreamSettings> streams;
    streams.reserve(by_drift.size());
    for (auto& [drift, settings] : by_drift) {
        streams.push_back(std::move(settings));
    }
    return streams;
}

}  // namespace

std::vector<engine::StreamSettings> stream_settings(const SendOptions& options) {
    std::vector<engine::StreamSettings> streams;
    for (std::size_t camera = 0; camera < options.cameras; ++camera) {
        for (engine::StreamSettings& settings : camera_streams(options, camera)) {
            streams.push_back(std::move(settings));
        }
    }
    return streams;
}

SendSession::SendSession(const SendOptions& options, std::unique_ptr<TruthFile> truth,
                         std::function<void()> finished)
    : _truth(std::move(truth)) {
    _engine = std::make_unique<engine::Engine>(stream_settings(options), _truth != nullptr,
                                               options.format.ttl, std::move(finished));
    if (_truth) {
        _truth->follow(*_engine);
    }
}

bool SendSession::stop() {
    _engine->stop();
    return !_truth || _truth->finish();
}

std::vector<SendSession::StreamLine> SendSession::status() const {
    std::vector<StreamLine> lines;
    for (std::size_t stream = 0; stream < _engine->stream_count(); ++stream) {
        const engine::StreamSettings& settings = _engine->settings(stream);
        StreamLine line{settings.camera + 1, _engine->stream_status(stream), {}};
        for (std::size_t i = 0; i < settings.destinations.size(); ++i) {
            const auto& destination = settings.destinations[i];
            line.sent.push_back({tools::Endpoint{destination.host, destination.port}.text(),
                                 _engine->target(stream, i).sent()});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace tools::send
