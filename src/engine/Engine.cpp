#include "engine/Engine.h"

#include <pthread.h>
#include <sys/prctl.h>

#include "engine/Run.h"

namespace engine {

namespace {

// Sample 0 of every stream falls due this long after the engine starts, so that the first
// deadline is not already behind when the thread first looks at the clock.
constexpr std::int64_t start_lead_ns = 2'000'000;

// A socket for every socket number the streams name, 0 always.
std::map<std::uint32_t, net::SendSocket> sockets_of(const StreamSet& streams, int multicast_ttl) {
    std::map<std::uint32_t, net::SendSocket> sockets;
    sockets.try_emplace(0, multicast_ttl);
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        sockets.try_emplace(streams.settings(stream).socket, multicast_ttl);
    }
    return sockets;
}

}  // namespace

Engine::Engine(std::vector<StreamSettings> streams, bool record_sent, int multicast_ttl,
               std::function<void()> finished, EngineTiming timing)
    : _streams(std::move(streams), record_sent),
      _sockets(sockets_of(_streams, multicast_ttl)),
      _outbox(_sockets.at(0), record_sent ? &_record : nullptr),
      _tai_minus_utc_s(timing.tai_minus_utc_s),
      _finished(std::move(finished)) {
    for (std::size_t stream = 0; stream < _streams.size(); ++stream) {
        const StreamSettings& settings = _streams.settings(stream);
        // Checked here, where the caller can take the refusal, not on the engine's thread.
        if (settings.frame_grid && !_tai_minus_utc_s) {
            throw std::invalid_argument("a stream on a frame grid needs TAI - UTC");
        }
        _outbox.add_stream(out_stream(settings), &_sockets.at(settings.socket));
    }
    if (timing.precise) {
        _clock.precise();
    }
    _thread = std::thread([this] { _run(); });
}

Engine::~Engine() { stop(); }

void Engine::stop() {
    _clock.stop();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void Engine::_run() {
    // The kernel may otherwise defer a wake-up by its default 50 us slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    ::pthread_setname_np(::pthread_self(), thread_name);
    // Formats that carry a timestamp take the due time on the real-time clock.
    _streams.start(_clock.now_ns() + start_lead_ns, _clock.realtime_offset_ns(), _tai_minus_utc_s);
    const bool drained = run(_clock, _streams, _outbox);
    // What was still delayed or held back when the run ended is kept as never sent.
    _outbox.finish();
    if (drained && _finished) {
        _finished();
    }
}

}  // namespace engine
