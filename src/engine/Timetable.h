#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "engine/Faults.h"
#include "wire/StreamEncoder.h"

namespace engine {

// The thirteen channel values of a camera, in channel order, at a moment: `clock_seconds` on
// the clock the timetable runs on (the monotonic clock when sending live, as the window's
// wave runs on it) and `stream_seconds` since the stream's first sample. Called on the thread
// that takes the datagrams; must not block.
using ChannelValuesAt =
    std::function<std::array<double, channel_count>(double clock_seconds, double stream_seconds)>;

struct StreamSettings {
    // The stream's format; none: the text format. Called on the taking thread only, apart
    // from `name()`.
    std::shared_ptr<wire::StreamEncoder> encoder;
    Rate rate;
    // When sample n falls due after sample 0, in nanoseconds, or none once the stream has
    // ended; unset: n·den/num seconds from the rate. Called on the taking thread, for n in
    // turn from 0. The rate still spaces the streams' start slots.
    std::function<std::optional<std::int64_t>(std::uint64_t n)> sample_offsets;
    double drift_ppm = 0.0;  // the stream's clock runs this much fast (above 0) or slow
    std::size_t camera = 0;
    ChannelValuesAt values;  // unset: every channel 0, for formats that carry no values
    struct Destination {
        std::string host;
        int port = 0;
        FaultSettings faults;  // drift aside, which is the stream's
    };
    std::vector<Destination> destinations;
    std::uint64_t fault_seed = 0;  // each destination draws its faults from its own seed
};

// One datagram as it went out, for the ground-truth record.
struct SentDatagram {
    std::int64_t due_ns = 0;   // on the timetable's clock
    std::int64_t sent_ns = 0;  // just before the system call that sent it
    std::size_t stream = 0;
    std::size_t destination = 0;  // in the stream's list
    std::size_t segment = 0;      // of the message's datagrams, for formats that split one
    wire::Observation meaning;    // what the message says, as a correct receiver reads it
    std::string adjustment;       // what the format could not carry as given; empty if nothing
    std::string fault;            // what was done to it on purpose: "sent", "lost", ...
    bool taken = false;           // whether the system took it
};

// A datagram that is due, with where it goes and what it is.
struct Outgoing {
    std::string bytes;
    std::int64_t send_at_ns = 0;  // its due time plus any delay it was given
    bool send = true;             // false: lost on purpose, or never released before the end
    bool counts_sample = false;   // the first datagram of a sample to the first destination
    bool adjusted = false;        // of a sample the format could not carry as given
    SentDatagram record;          // meaning and adjustment only when recording
};

// When every stream's datagrams fall due and what they hold, on whatever clock the caller
// keeps: the engine's monotonic clock when sending live, a virtual one when writing a
// capture. Sample n of a stream falls due at t0 + n·den/num seconds, or at the stream's own
// timeline's offset for n (scaled by its drift), computed from n alone; constants messages at
// the format's interval. A stream whose timeline has ended schedules nothing more. Streams start in
// slots a millisecond or more apart so that many spread over the period. Each destination's faults
// are drawn in turn from its own seed; a delayed datagram waits in the timetable until its own
// deadline, and one held back goes out right after its destination's next.
//
// Plain data: built on any thread, then used from one.
class Timetable {
public:
    Timetable(std::vector<StreamSettings> streams, bool record);

    std::size_t stream_count() const;
    const StreamSettings& settings(std::size_t stream) const;

    // Places sample 0 of every stream at or after `start_ns`. `realtime_offset_ns` turns the
    // clock into real time for formats that carry a timestamp.
    void start(std::int64_t start_ns, std::int64_t realtime_offset_ns);

    // When the next datagram is due; none once nothing is left to send: every stream's
    // timeline has ended and nothing waits but what is held back behind a next datagram
    // that will never come.
    std::optional<std::int64_t> next_ns() const;

    // Appends every datagram due by `now_ns`, in the order they are to go out.
    void take_due(std::int64_t now_ns, std::vector<Outgoing>& out);

    // Appends what is still waiting (delayed or held back), marked as never sent.
    void take_unsent(std::vector<Outgoing>& out);

private:
    struct Stream {
        StreamSettings settings;
        std::vector<FaultModel> faults;             // per destination
        std::vector<std::optional<Outgoing>> held;  // per destination: held back, waiting
        std::int64_t t0_ns = 0;                     // when sample 0 falls due
        std::uint64_t next_sample = 0;
        std::uint64_t next_constants = 1;
        bool ended = false;  // its timeline has no sample after the last one made
    };
    struct Event {
        std::int64_t due_ns;
        std::uint64_t order;  // keeps events due at the same time in the order they were made
        std::size_t stream;
        bool sample;

        bool operator>(const Event& other) const {
            return std::pair(due_ns, order) > std::pair(other.due_ns, other.order);
        }
    };
    struct Delayed {
        std::int64_t release_ns;
        std::uint64_t order;
        Outgoing outgoing;
        bool held_back;

        bool operator>(const Delayed& other) const {
            return std::pair(release_ns, order) > std::pair(other.release_ns, other.order);
        }
    };

    void _schedule(std::size_t stream, bool sample);
    void _make(const Event& event, std::vector<Outgoing>& out);
    // Sends `outgoing` now, or holds it back behind the destination's next datagram.
    void _release(Outgoing outgoing, bool held_back, std::vector<Outgoing>& out);

    std::vector<Stream> _streams;
    bool _record;
    std::int64_t _realtime_offset_ns = 0;
    std::uint64_t _order = 0;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> _due;
    std::vector<Delayed> _delayed;  // a heap: the earliest release at the front
};

}  // namespace engine
