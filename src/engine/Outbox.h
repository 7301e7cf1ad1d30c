#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FaultInjector.h"
#include "engine/Faults.h"
#include "engine/Outgoing.h"
#include "engine/SendRecord.h"
#include "net/BatchSender.h"
#include "net/Destination.h"
#include "net/Endpoint.h"

namespace engine {

// A destination of a stream and the faults its datagrams get.
struct DestinationSettings {
    net::HostPort to;
    FaultSettings faults;  // drift aside, which is the stream's
};

// One stream of an outbox: what the truth file calls it, where it goes and its faults.
struct OutStream {
    std::string camera;  // the truth file's camera column: the stream's number from 1
    std::string format;  // of what it sends
    std::vector<DestinationSettings> destinations;
    // Each destination draws its faults from a seed of its own, made from this one, the
    // stream's index and the destination's (engine::FaultInjector).
    std::uint64_t fault_seed = 0;
};

// Where every datagram of a run goes out, whatever made it (the engine's streams, the relay's
// forwarding and re-timing): each is posted with its stream and destination, goes through
// that destination's faults (engine::FaultInjector: lost, corrupted, duplicated, held back, or
// delayed until its own release time), and what is due goes out in one batch through the
// transport (one socket, or a capture file), each output stream from that one address. What
// became of each datagram is counted per stream and destination, and, with a record, written
// there for the truth file. Destinations are looked up by name once each (net::Destination,
// never blocking), however many streams send to them.
//
// Used from one thread, the run's; the status calls (stream_count, stream_status, counts) may
// come from any. Its memory grows with its streams, which the caller bounds, and with what the
// faults hold back or delay, which they release in time.
class Outbox {
public:
    // Sends through `transport`; with `record`, every datagram posted must carry a record,
    // which goes there once it is sent. Both must outlive it.
    explicit Outbox(net::Transport& transport, RecordSink* record = nullptr);
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Adds a stream and gives its index: streams are numbered from 0 in this order. It sends
    // through `transport`, which must outlive the outbox, or with none through the outbox's.
    std::uint32_t add_stream(const OutStream& stream, net::Transport* transport = nullptr);

    bool keeps_record() const { return _record != nullptr; }
    net::Endpoint local() const { return _transport.local(); }

    // Passes `outgoing`, its route one of this outbox's streams and destinations, through its
    // destination's faults, `since_start_ns` after its stream began (for outages): what goes
    // out now joins the batch, what a fault delays waits.
    void post(Outgoing outgoing, std::int64_t since_start_ns);
    // `bytes` in a string whose room a datagram sent before left behind, if there is one, so
    // that forwarding allocates nothing once warm.
    std::string bytes(std::string_view bytes);

    // When the earliest delayed datagram is to go; none while nothing is delayed.
    std::optional<std::int64_t> next_release_ns() const { return _injector.next_release_ns(); }
    // The earliest delayed datagram joins the batch.
    void release_next() { _injector.release_next(_batch); }
    // Every delayed datagram whose time has come by `now_ns` joins the batch.
    void release_due(std::int64_t now_ns);

    // Sends the batch and keeps what became of each datagram.
    void flush();
    // Ends the run: what still waits is never sent, and what was posted goes now.
    void finish();

    // Hands each datagram the transport took to `tap`, with where it went and when: a
    // recording of what was sent. None: nothing.
    using Tap =
        std::function<void(const Outgoing& outgoing, const sockaddr_in& to, std::int64_t sent_ns)>;
    void set_tap(Tap tap) { _tap = std::move(tap); }

    std::size_t stream_count() const;

    struct StreamStatus {
        std::uint64_t samples = 0;   // datagrams that began a sample, sent to its first destination
        double achieved_rate = 0.0;  // samples per second between the first and the latest
        // The most any datagram went out after its time (its due time, or for the relay its
        // arrival, plus any delay it was given).
        std::int64_t worst_lateness_ns = 0;
        std::uint64_t adjusted_samples = 0;  // that the format could not carry as given
    };
    StreamStatus stream_status(std::size_t stream) const;

    struct Counts {
        std::uint64_t sent = 0;     // taken by the system
        std::uint64_t refused = 0;  // the system took it not, or no address was known
        std::uint64_t dropped = 0;  // lost by a fault, or still waiting when the run ended
        bool resolved = false;      // whether the destination's name ever gave an address
    };
    Counts counts(std::size_t stream, std::size_t destination) const;

private:
    struct Target {
        std::string name;  // as the operator wrote it
        std::unique_ptr<net::Destination> destination;
    };
    struct DestinationCounts {
        std::atomic<std::uint64_t> sent{0};
        std::atomic<std::uint64_t> refused{0};
        std::atomic<std::uint64_t> dropped{0};
    };
    struct StreamState {
        net::Transport* transport;
        std::vector<std::uint32_t> targets;  // per destination, in _targets
        std::unique_ptr<DestinationCounts[]> counts;
        std::atomic<std::uint64_t> samples{0};
        std::atomic<std::uint64_t> adjusted_samples{0};
        std::atomic<std::int64_t> first_sent_ns{0};
        std::atomic<std::int64_t> last_sent_ns{0};
        std::atomic<std::int64_t> worst_lateness_ns{0};
    };

    const StreamState& _state(std::size_t stream) const;
    // Sends _out through the transports of the batch's streams, each its own datagrams in order.
    void _send();

    net::Transport& _transport;
    RecordSink* _record;
    FaultInjector _injector{{}};
    // Both added to by the run's thread alone, under the lock, which the status calls take.
    std::vector<Target> _targets;
    std::vector<std::unique_ptr<StreamState>> _states;
    mutable std::mutex _states_lock;
    Tap _tap;
    // Kept from batch to batch, so that sending allocates nothing once they have grown.
    Batch _batch;
    std::vector<net::OutDatagram> _out;
    std::vector<net::OutDatagram> _one_transport;  // the batch's datagrams of one transport
    bool _several_transports = false;              // whether any stream has one of its own
    std::vector<std::string> _spare_bytes;         // of datagrams sent, for the next ones
};

}  // namespace engine
