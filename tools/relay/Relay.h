#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Converter.h"
#include "Inputs.h"
#include "RelayOptions.h"
#include "RelayStatus.h"
#include "Resampler.h"
#include "ValueFaulter.h"
#include "common/Recording.h"
#include "engine/Clock.h"
#include "engine/Outbox.h"
#include "engine/StreamSet.h"
#include "net/BatchReceiver.h"
#include "wire/StreamTable.h"

namespace tools::relay {

// What the relay does with each datagram that arrives, on the run's thread, live or offline:
// the one stream table (wire::StreamTable) says which input stream it belongs to and reads it
// once; it is counted, recorded if asked, and, unless it is malformed and malformed datagrams
// are not passed, posted to the one outbox (engine::Outbox: the faults of each destination,
// the socket or capture, the truth file's record) at once: byte for byte, or with a conversion
// each whole sample made into the target format (Converter), or with a rate each whole sample
// made the latest of a stream of the run's StreamSet (Resampler). Each input stream goes out as
// one outbox stream, from one address, whatever made its datagrams; with value faults, as one
// outbox stream for each setting of them that destinations share (the destinations with none
// share one, which goes as without value faults), each of whose samples is decoded, faulted and
// encoded again (ValueFaulter; with a rate, the StreamSet's streams fault their own). Without
// any value fault nothing of that is made.
//
// A segment of a sender's first sample, which names no identity yet, waits here until the
// sample names its stream (the table says when), then goes; a datagram that comes from the
// outbox's own address, which only a loop brings back, is dropped and counted. Memory is
// bounded by the table's bounds, what the faults hold and, with value faults, each input
// stream's recent samples (ValueFaulter, Resampler). Used from the run's thread; the status
// calls may come from any.
class Relay {
public:
    // Everything must outlive it. `record_in` may be null.
    Relay(const RelayOptions& options, const engine::Clock& clock, engine::Outbox& outbox,
          engine::StreamSet& streams, Recording* record_in);

    // One datagram that arrived.
    void receive(const net::Arrival& arrival);

    // Ends the waits: what still waits for an identity goes now.
    void settle();

    // The status table's rows: a row per input stream and destination, in the streams' order.
    std::vector<StatusRow> status_rows() const;
    const Inputs& inputs() const { return _inputs; }
    // Datagrams that came from the relay's own address, dropped; and how the table's bounds
    // took effect (datagrams of streams beyond it, senders forgotten for newer ones).
    std::uint64_t looped() const { return _looped.load(std::memory_order_relaxed); }
    std::uint64_t overflowed() const { return _table.overflowed(); }
    std::uint64_t evicted_senders() const { return _table.evicted_senders(); }

private:
    struct Waiting {
        std::string bytes;
        std::int64_t due_ns;
        std::int64_t received_ns;
        std::size_t segment;
        std::optional<std::uint64_t> sequence;
    };
    using SenderKey = std::pair<net::Endpoint, net::Endpoint>;  // listen, source

    // The destinations that share one setting of the value faults, and so the bytes they are
    // sent: one outbox stream of each input stream.
    struct Group {
        engine::ValueFaultSettings value_faults;  // none in the group of those without
        std::vector<engine::DestinationSettings> destinations;
    };

    // The first outbox stream of `input`, made the first time with the others: that of group g
    // is the first + g.
    std::uint32_t _out_stream(Inputs::Input& input, std::uint32_t number);
    // Posts `bytes` to every destination of group `group`, through the outbox stream `first` +
    // `group`: received at `received_ns`, the message it belongs to due at `due_ns` (when its
    // first datagram came).
    void _forward(std::uint32_t first, std::uint32_t group, std::string_view bytes,
                  std::int64_t due_ns, std::int64_t received_ns, const wire::Observation& meaning,
                  std::size_t segment, std::string_view adjustment = {},
                  const std::shared_ptr<const engine::ValueFaultRecord>& value_fault = nullptr);
    // The messages of `converted` to group `group`, its samples with `value_fault`.
    void _send_converted(std::uint32_t first, std::uint32_t group,
                         const Converter::Converted& converted, std::int64_t received_ns,
                         const std::shared_ptr<const engine::ValueFaultRecord>& value_fault);
    void _join(const wire::StreamTable::Joined& joined);
    void _encode(std::uint32_t number, Inputs::Input& input,
                 const wire::StreamTable::Datagram& datagram, std::int64_t received_ns,
                 std::int64_t received_realtime_ns);
    // Says on stderr, once per input stream, which channels its target drops, if any.
    void _report_dropped(std::uint32_t number, const Inputs::Input& input, wire::Format out,
                         const std::string& dropped) const;
    std::uint32_t _number(wire::StreamTable::StreamId stream);

    const engine::Clock& _clock;
    engine::Outbox& _outbox;
    engine::StreamSet& _streams;
    Recording* _record_in;
    std::vector<engine::DestinationSettings> _destinations;
    std::vector<Group> _groups;  // in the order of their first destination
    // Of each destination: its group and its place there.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _places;
    std::optional<std::uint32_t> _plain;  // the group without value faults, if any
    std::vector<std::uint32_t> _faulted;  // the groups with, in order: the faulter's settings
    std::uint64_t _seed;
    bool _pass_malformed;
    bool _drop_own;  // live: a datagram from the outbox's own address came back by a loop
    wire::StreamTable _table;
    Inputs _inputs;
    std::optional<Converter> _converter;   // none: datagrams go out as they came
    std::optional<Resampler> _resampler;   // with --rate: sends every sample in place of both
    std::optional<ValueFaulter> _faulter;  // the faulted groups, without --rate
    bool _records;
    std::optional<std::int64_t> _fault_start_ns;  // the faults' time counts from the first datagram
    std::map<SenderKey, std::deque<Waiting>> _waiting;
    std::atomic<std::uint64_t> _looped{0};
};

}  // namespace tools::relay
