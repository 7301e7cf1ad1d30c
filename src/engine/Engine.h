#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "engine/Timetable.h"
#include "net/UdpTarget.h"

namespace engine {

// Sends every stream from one thread of its own, on the monotonic clock, as the Timetable
// says: it sleeps to just before the earliest deadline with an absolute timer and waits out
// the last fraction of a millisecond on the clock itself. Whatever has fallen due by the
// time it wakes goes out at once in due order, in as few sendmmsg calls as the system
// allows, and its lateness is kept; nothing is ever skipped. Delayed datagrams are released
// at their own deadlines the same way, never by sleeping. Each stream's encoder turns a
// sample's values into its datagrams.
//
// The engine owns its thread and one unbound UDP socket that every stream sends from. It throws
// std::system_error when the system has no socket, timer or thread to give. `stop()` wakes
// the thread at once and joins it; it is safe to call again, and the destructor calls it.
// Once every stream's timeline has ended and nothing is left to send, the thread sends what
// remains, calls `finished` (if given) once and ends by itself; a stream at a rate never ends.
// The status calls may come from any thread.
class Engine {
public:
    // The engine thread's name, as `top -H` and /proc show it.
    static constexpr const char* thread_name = "trackgen-engine";

    // With `record_sent`, every datagram is also kept for `take_sent()`. Multicast datagrams
    // go out with `multicast_ttl`. `finished` runs on the engine thread when the streams have
    // ended; it must not block, nor call `stop()`.
    explicit Engine(std::vector<StreamSettings> streams, bool record_sent = false,
                    int multicast_ttl = 1, std::function<void()> finished = {});
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    void stop();

    std::size_t stream_count() const { return _timetable.stream_count(); }

    struct StreamStatus {
        std::uint64_t samples = 0;
        double achieved_rate = 0.0;  // samples per second between the first and the latest
        std::int64_t worst_lateness_ns = 0;
        std::uint64_t adjusted_samples = 0;  // that the format could not carry as given
    };
    StreamStatus stream_status(std::size_t stream) const;

    // The destination's target, with its sent and failed counts.
    const net::UdpTarget& target(std::size_t stream, std::size_t destination) const;
    const StreamSettings& settings(std::size_t stream) const;

    // The datagrams sent since the previous call, in the order they went out; the engine
    // thread only ever appends to a buffer that this swaps out. Empty unless `record_sent`.
    std::vector<SentDatagram> take_sent();

private:
    struct Stream;

    void _run();
    bool _wait_until(std::int64_t due_ns);
    // Sends the batch and keeps what happened to each datagram.
    void _flush();

    Timetable _timetable;  // used by the engine thread alone once it runs
    std::vector<std::unique_ptr<Stream>> _streams;
    bool _record_sent;
    std::function<void()> _finished;
    int _socket = -1;
    int _timer = -1;
    int _wake = -1;
    std::atomic<bool> _running{true};

    // The batch being built on the engine thread.
    std::vector<Outgoing> _batch;

    std::mutex _sent_mutex;  // guards _sent
    std::vector<SentDatagram> _sent;

    std::thread _thread;  // last: it sees every member above initialised
};

}  // namespace engine
