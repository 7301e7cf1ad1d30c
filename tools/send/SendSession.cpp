#include "SendSession.h"

#include <algorithm>
#include <map>

#include "engine/CameraModel.h"
#include "wire/Encoders.h"

namespace tools::send {

namespace {

// A moving channel's limits, else the channel's default ones: what lens encoders count between.
core::ChannelLimits limits_of(const engine::MotionPlan& plan, std::size_t channel) {
    return plan.moving[channel].value_or(core::default_limits(channel));
}

// Camera `camera`'s encoder (from 0), or the replay's.
std::shared_ptr<wire::StreamEncoder> camera_encoder(const SendOptions& options,
                                                    std::size_t camera) {
    if (options.replay) {
        return std::make_shared<ReplayStream>(options.replay->capture);
    }
    return wire::make_encoder(encoder_settings(options, camera));
}

// Camera `camera`'s values: the axis checks' steps, else the camera model of the plan; none
// for a replay.
std::shared_ptr<const engine::ChannelSource> camera_values(const SendOptions& options,
                                                           std::size_t camera) {
    if (options.replay) {
        return nullptr;
    }
    if (options.axes) {
        return std::make_shared<const engine::AxisModel>(*options.axes);
    }
    return std::make_shared<const engine::CameraModel>(options.plan, camera, options.cameras);
}

}  // namespace

wire::EncoderSettings encoder_settings(const SendOptions& options, std::size_t camera) {
    const SendFormat& format = options.format;
    wire::EncoderSettings settings = format.settings;
    settings.camera_id = std::uint8_t(settings.camera_id + camera);
    const core::ChannelLimits foclen = limits_of(options.plan, core::channel_index("foclen"));
    const core::ChannelLimits focdist = limits_of(options.plan, core::channel_index("focdist"));
    settings.freed.foclen = foclen;
    settings.freed.focdist = focdist;
    wire::opentrackio::SourceSettings& source = settings.opentrackio;
    source.foclen_limits = foclen;
    source.focdist_limits = focdist;
    source.rate = options.rate;
    source.source_number += std::uint32_t(camera);
    if (!format.source_ids.empty()) {
        source.source_id = format.source_ids[camera];
    }
    // Each camera's identifiers from a seed of its own, all from the run's seed; without
    // one, from the system's random source, so that no two runs claim one source.
    if (source.seed) {
        source.seed = wire::stream_seed(*source.seed, camera);
    }
    return settings;
}

namespace {

// The streams of one camera: one per drift among its destinations, since drift is the
// stream's clock; without drift, one stream to every destination.
std::vector<engine::StreamSettings> camera_streams(const SendOptions& options, std::size_t camera) {
    std::map<double, engine::StreamSettings> by_drift;
    const auto model = camera_values(options, camera);
    for (engine::DestinationSettings destination : options.destinations) {
        if (options.default_destination) {
            destination.to = options.format.default_destination(camera);
        }
        auto [at, made] = by_drift.try_emplace(destination.faults.drift_ppm);
        engine::StreamSettings& settings = at->second;
        if (made) {
            settings.encoder = camera_encoder(options, camera);
            settings.values = model;
            settings.timeline = options.replay ? replay_timeline(*options.replay, options.rate)
                                               : engine::Timeline(options.clock_rate);
            settings.frame_grid = options.frame_grid;
            settings.drift_ppm = destination.faults.drift_ppm;
            settings.camera = camera;
            settings.fault_seed = options.plan.wave.seed;
            settings.value_faults = options.value_faults;
            // Each OpenTrackIO camera is a source of its own, which receivers put together
            // per sender address: a socket of its own, as a tracker of its own would have.
            if (options.format.settings.format == wire::Format::opentrackio) {
                settings.socket = std::uint32_t(camera);
            }
        }
        // The text format has no camera field: camera k goes to the next port up. The other
        // formats name the camera in every message.
        if (options.format.settings.format == wire::Format::text) {
            destination.to.port = std::uint16_t(destination.to.port + camera);
        }
        settings.destinations.push_back(std::move(destination));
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
    _engine = std::make_unique<engine::Engine>(
        stream_settings(options), _truth != nullptr, options.format.ttl, std::move(finished),
        engine::EngineTiming{options.precise, options.tai_minus_utc_s});
    if (_truth) {
        _truth->follow(_engine->record());
    }
}

bool SendSession::stop() {
    _engine->stop();
    return !_truth || _truth->finish();
}

std::vector<std::string> SendSession::unserved() const {
    struct Served {
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;
        bool resolved = false;
    };
    // By name, in the order of the streams: the cameras of FreeD share a destination, each
    // with a stream of its own.
    std::vector<std::pair<std::string, Served>> by_destination;
    const engine::StreamSet& streams = _engine->streams();
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        const engine::StreamSettings& settings = streams.settings(stream);
        for (std::size_t i = 0; i < settings.destinations.size(); ++i) {
            const engine::Outbox::Counts counts = _engine->counts(stream, i);
            const std::string name = settings.destinations[i].to.text();
            auto found = std::find_if(by_destination.begin(), by_destination.end(),
                                      [&](const auto& entry) { return entry.first == name; });
            if (found == by_destination.end()) {
                found = by_destination.insert(found, {name, Served{}});
            }
            Served& served = found->second;
            served.sent += counts.sent;
            served.failed += counts.refused;
            served.resolved = served.resolved || counts.resolved;
        }
    }
    std::vector<std::string> lines;
    for (const auto& [destination, served] : by_destination) {
        if (served.sent == 0 && served.failed > 0) {
            lines.push_back(destination + ": nothing sent; " +
                            (served.resolved ? "the system refused every datagram"
                                             : "the name never resolved"));
        }
    }
    return lines;
}

std::vector<StatusRow> SendSession::status_rows() const {
    std::vector<StatusRow> rows;
    const engine::StreamSet& streams = _engine->streams();
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        const engine::StreamSettings& settings = streams.settings(stream);
        const engine::Outbox::StreamStatus status = _engine->stream_status(stream);
        for (std::size_t i = 0; i < settings.destinations.size(); ++i) {
            const engine::Outbox::Counts counts = _engine->counts(stream, i);
            rows.push_back({settings.camera + 1, settings.destinations[i].to.text(), counts.sent,
                            counts.dropped, status.achieved_rate, status.worst_lateness_ns,
                            status.adjusted_samples});
        }
    }
    return rows;
}

Totals SendSession::totals() const {
    Totals totals;
    const engine::StreamSet& streams = _engine->streams();
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        for (std::size_t i = 0; i < streams.settings(stream).destinations.size(); ++i) {
            const engine::Outbox::Counts counts = _engine->counts(stream, i);
            totals.sent += counts.sent;
            totals.lost += counts.dropped;
            totals.refused += counts.refused;
        }
    }
    return totals;
}

}  // namespace tools::send
