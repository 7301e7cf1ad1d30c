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

#include "core/TrackingFrame.h"
#include "engine/Rate.h"
#include "net/UdpTarget.h"
#include "wire/StreamEncoder.h"

// The thirteen channel values of a camera, in channel order, at a moment: `clock_seconds` on
// the monotonic clock (the window's wave runs on it) and `stream_seconds` since the stream's
// first sample. Called on the engine thread; must not block.
using ChannelValuesAt =
    std::function<std::array<double, channel_count>(double clock_seconds, double stream_seconds)>;

struct StreamSettings {
    // The stream's format; none: the text format. Called on the engine thread only, apart
    // from `name()`.
    std::shared_ptr<wire::StreamEncoder> encoder;
    Rate rate;
    std::size_t camera = 0;
    ChannelValuesAt values;
    struct Destination {
        std::string host;
        int port = 0;
    };
    std::vector<Destination> destinations;
};

// One datagram as it went out, for the ground-truth record.
struct SentDatagram {
    std::int64_t due_ns = 0;   // on the monotonic clock
    std::int64_t sent_ns = 0;  // just before the system call that sent it
    std::size_t stream = 0;
    std::size_t destination = 0;  // in the stream's list
    std::size_t segment = 0;      // of the message's datagrams, for formats that split one
    wire::Observation meaning;    // what the message says, as a correct receiver reads it
    std::string adjustment;       // what the format could not carry as given; empty if nothing
    bool taken = false;           // whether the system took it
};

// Sends every stream from one thread of its own. Sample n of a stream falls due at
// t0 + n·den/num seconds, computed from n alone; many streams start in slots a millisecond
// or more apart, so that they spread over the period. The thread sleeps to just before the
// earliest deadline with an absolute timer on the monotonic clock and waits out the last
// fraction of a millisecond on the clock itself. Whatever has fallen due by the time it
// wakes goes out at once in due order, in as few sendmmsg calls as the system allows, and
// its lateness is kept; nothing is ever skipped. Each stream's encoder turns a sample's
// values into its datagrams, and makes the format's constants message, if it has one, at
// the interval it asks for.
//
// The engine owns its thread and one unbound UDP socket that every stream sends from. It throws
// std::system_error when the system has no socket, timer or thread to give. `stop()` wakes
// the thread at once and joins it; it is safe to call again, and the destructor calls it.
// The status calls may come from any thread.
class Engine {
public:
    // The engine thread's name, as `top -H` and /proc show it.
    static constexpr const char* thread_name = "trackgen-engine";

    // With `record_sent`, every datagram is also kept for `take_sent()`.
    explicit Engine(std::vector<StreamSettings> streams, bool record_sent = false);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    void stop();

    std::size_t stream_count() const { return _streams.size(); }

    struct StreamStatus {
        std::uint64_t samples = 0;
        double achieved_rate = 0.0;  // samples per second between the first and the latest
        std::int64_t worst_lateness_ns = 0;
        std::uint64_t adjusted_samples = 0;  // that the format could not carry as given
    };
    StreamStatus stream_status(std::size_t stream) const;

    // The destination's target, with its sent and failed counts.
    const UdpTarget& target(std::size_t stream, std::size_t destination) const;
    const StreamSettings& settings(std::size_t stream) const;

    // The datagrams sent since the previous call, in the order they went out; the engine
    // thread only ever appends to a buffer that this swaps out. Empty unless `record_sent`.
    std::vector<SentDatagram> take_sent();

private:
    struct Stream;
    struct Event;
    struct Message;

    void _run();
    bool _wait_until(std::int64_t due_ns);
    // Adds the datagrams of `event` for every destination of its stream to the batch.
    void _add(std::size_t stream, const Event& event, wire::Encoded encoded);
    // Sends the batch and keeps what happened to each datagram.
    void _flush();

    std::vector<std::unique_ptr<Stream>> _streams;
    bool _record_sent;
    int _socket = -1;
    int _timer = -1;
    int _wake = -1;
    std::atomic<bool> _running{true};

    // The batch being built on the engine thread.
    std::vector<std::string> _bytes;
    std::vector<Message> _messages;

    std::mutex _sent_mutex;  // guards _sent
    std::vector<SentDatagram> _sent;

    std::thread _thread;  // last: it sees every member above initialised
};
