#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/Clock.h"
#include "engine/Outbox.h"
#include "engine/SendRecord.h"
#include "engine/StreamSet.h"
#include "net/BatchSender.h"

namespace engine {

// How an engine's clock keeps time.
struct EngineTiming {
    // LiveClock::precise(): a busy wait before every deadline, for sends within microseconds
    // of it.
    bool precise = false;
    // TAI - UTC, which streams on a frame grid need (std::invalid_argument from the engine's
    // constructor without it) and the record gives each due time on TAI with.
    std::optional<std::int64_t> tai_minus_utc_s;
};

// Sends every stream from one thread of its own, live: engine::run on the monotonic clock
// (LiveClock), its StreamSet posting to one Outbox that sends from the engine's UDP sockets:
// one for every stream, or one for each `socket` number the streams name.
// Whatever has fallen due by the time it wakes goes out at once in due order, in as few
// sendmmsg calls as the system allows, and its lateness is kept; nothing is ever skipped.
//
// The engine owns its thread, socket and clock. It throws std::system_error when the system
// has no socket, timer or thread to give. `stop()` wakes the thread at once and joins it; it
// is safe to call again, and the destructor calls it. Once every stream's timeline has ended
// and nothing is left to send but what is held back behind a datagram that will never come,
// the thread records that as never sent, calls `finished` (if given) once and ends by itself;
// a stream at a rate never ends. The status calls may come from any thread.
class Engine {
public:
    // The engine thread's name, as `top -H` and /proc show it.
    static constexpr const char* thread_name = "trackgen-engine";

    // With `record_sent`, every datagram is also kept in record(). Multicast datagrams go out
    // with `multicast_ttl`. `finished` runs on the engine thread when the streams have ended;
    // it must not block, nor call `stop()`.
    explicit Engine(std::vector<StreamSettings> streams, bool record_sent = false,
                    int multicast_ttl = 1, std::function<void()> finished = {},
                    EngineTiming timing = {});
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    void stop();

    // The streams' settings, which never change once the engine is made.
    const StreamSet& streams() const { return _streams; }

    Outbox::StreamStatus stream_status(std::size_t stream) const {
        return _outbox.stream_status(stream);
    }
    Outbox::Counts counts(std::size_t stream, std::size_t destination) const {
        return _outbox.counts(stream, destination);
    }

    // What was sent, for a truth file to follow; empty unless `record_sent`.
    SendRecord& record() { return _record; }
    // The datagrams sent since the previous call, in the order they went out.
    std::vector<SentDatagram> take_sent() { return _record.take().sent; }

private:
    void _run();

    StreamSet _streams;  // used by the engine thread alone once it runs
    SendRecord _record;
    std::map<std::uint32_t, net::SendSocket> _sockets;  // by the streams' socket numbers
    Outbox _outbox;
    LiveClock _clock;
    std::optional<std::int64_t> _tai_minus_utc_s;
    std::function<void()> _finished;
    std::thread _thread;  // last: it sees every member above initialised
};

}  // namespace engine
