#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/Outgoing.h"
#include "engine/SendRecord.h"
#include "engine/StreamSet.h"
#include "net/Destination.h"

namespace engine {

// Sends every stream from one thread of its own, on the monotonic clock, as its StreamSet
// makes the datagrams: it sleeps to the earliest deadline with an absolute timer. Whatever has
// fallen due by the time it wakes goes out at once in due order, in as few sendmmsg calls as
// the system allows, and its lateness is kept; nothing is ever skipped. Delayed datagrams are
// released at their own deadlines the same way.
//
// The engine owns its thread and one unbound UDP socket that every stream sends from. It throws
// std::system_error when the system has no socket, timer or thread to give. `stop()` wakes
// the thread at once and joins it; it is safe to call again, and the destructor calls it.
// Once every stream's timeline has ended and nothing is left to send but what is held back
// behind a datagram that will never come, the thread records that as never sent, calls
// `finished` (if given) once and ends by itself; a stream at a rate never ends.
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

    // An engine that starts with no stream and takes streams as `add_stream` gives them; it
    // never ends by itself.
    static std::unique_ptr<Engine> open_ended(bool record_sent = false, int multicast_ttl = 1);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    void stop();

    // Adds a stream to an open-ended engine, from any thread: its sample 0 falls due as soon
    // as the engine thread takes it, within a few milliseconds. Its index, for the status
    // calls and the record, follows the streams added before it. Throws
    // std::invalid_argument for a stream without an encoder.
    void add_stream(StreamSettings stream);

    // The streams' settings, which never change once the engine is made; not for an
    // open-ended engine, whose engine thread adds to them.
    const StreamSet& streams() const { return _streams; }

    struct StreamStatus {
        std::uint64_t samples = 0;
        double achieved_rate = 0.0;  // samples per second between the first and the latest
        std::int64_t worst_lateness_ns = 0;
        std::uint64_t adjusted_samples = 0;  // that the format could not carry as given
    };
    StreamStatus stream_status(std::size_t stream) const;

    // The number of streams the engine thread has taken.
    std::size_t stream_count() const;

    // The destination's target, with its sent and failed counts.
    const net::Destination& target(std::size_t stream, std::size_t destination) const;

    // The datagrams sent since the previous call, in the order they went out; the engine
    // thread only ever appends to a buffer that this swaps out. Empty unless `record_sent`.
    std::vector<SentDatagram> take_sent() { return _record.take(); }

private:
    struct StreamState;

    Engine(std::vector<StreamSettings> streams, bool record_sent, int multicast_ttl,
           std::function<void()> finished, bool open_ended);

    void _run();
    // Sleeps until `due_ns` (none: until woken); false once stopped.
    bool _wait_until(std::optional<std::int64_t> due_ns);
    // Takes the streams `add_stream` left for the engine thread.
    void _take_added();
    void _add_state(const StreamSettings& settings);
    // Sends the batch and keeps what happened to each datagram.
    void _flush();

    StreamSet _streams;  // used by the engine thread alone once it runs
    // Per stream. Added to by the engine thread alone, under the lock, which the status calls
    // from other threads take.
    std::vector<std::unique_ptr<StreamState>> _states;
    mutable std::mutex _states_lock;
    std::mutex _added_lock;
    std::vector<StreamSettings> _added;  // by add_stream, for the engine thread
    std::function<void()> _finished;
    const bool _open_ended;
    int _socket = -1;
    int _timer = -1;
    int _wake = -1;
    std::atomic<bool> _running{true};

    // The batch being built on the engine thread, and what sending it takes, kept from batch
    // to batch so that sending allocates nothing once warm.
    Batch _batch;
    std::vector<iovec> _data;
    std::vector<sockaddr_in> _addresses;
    std::vector<mmsghdr> _headers;
    std::vector<std::size_t> _addressed;  // the datagram of each header
    std::vector<std::int64_t> _sent_at;   // per datagram of the batch
    std::vector<char> _taken;             // per datagram: whether the system took it

    SendRecord _record;

    std::thread _thread;  // last: it sees every member above initialised
};

}  // namespace engine
