#include "SendSession.h"

#include "engine/CameraModel.h"

namespace {

StreamSettings camera_stream(const SendOptions& options, std::size_t camera) {
    StreamSettings settings;
    settings.rate = options.rate;
    settings.camera = camera;
    settings.values = [model = CameraModel(options.plan, camera, options.cameras)](
                          double clock_seconds, double stream_seconds) {
        return model.values_at(clock_seconds, stream_seconds);
    };
    // The text format has no camera field: camera k goes to the next port up.
    for (const Endpoint& destination : options.destinations) {
        settings.destinations.push_back({destination.host, destination.port + int(camera)});
    }
    return settings;
}

}  // namespace

SendSession::SendSession(const SendOptions& options, std::unique_ptr<TruthFile> truth)
    : _truth(std::move(truth)) {
    std::vector<StreamSettings> streams;
    for (std::size_t camera = 0; camera < options.cameras; ++camera) {
        streams.push_back(camera_stream(options, camera));
    }
    _engine = std::make_unique<Engine>(std::move(streams), _truth != nullptr);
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
        const StreamSettings& settings = _engine->settings(stream);
        StreamLine line{settings.camera + 1, _engine->stream_status(stream), {}};
        for (std::size_t i = 0; i < settings.destinations.size(); ++i) {
            const auto& destination = settings.destinations[i];
            line.sent.push_back({Endpoint{destination.host, destination.port}.text(),
                                 _engine->target(stream, i).sent()});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}
