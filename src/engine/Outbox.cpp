/*
 * Takes posted datagrams through the fault injector into `_batch` and sends that batch. post() and
 * release_due() only fill the batch; flush() builds `_out` beside it, entry for entry, hands it to
 * the transports and books each result by the same index. add_stream() adds each stream to the
 * injector and to `_states` in step, so that one stream index can serve both. The run's thread
 * reads `_states` and `_targets` without the lock because it alone adds to them; the status calls
 * take the lock and read atomic counters.
 */
#include "engine/Outbox.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

// The most strings kept for the next datagrams: more than a batch to a few destinations needs,
// while most of what a long delay held back is freed when it goes.
constexpr std::size_t spare_bytes_kept = 64;

// The mark starts at 0, so a datagram sent ahead of its time leaves it alone: latenesses of -500,
// 2000 and 800 ns give 2000.
void raise_to(std::atomic<std::int64_t>& most, std::int64_t value) {
    if (value > most.load(std::memory_order_relaxed)) {
        most.store(value, std::memory_order_relaxed);  // one thread writes
    }
}

}  // namespace

Outbox::Outbox(net::Transport& transport, RecordSink* record)
    : _transport(transport), _record(record) {}

std::uint32_t Outbox::add_stream(const OutStream& stream, net::Transport* transport) {
    auto state = std::make_unique<StreamState>();
    state->transport = transport != nullptr ? transport : &_transport;
    // Stays set once a stream brings a transport of its own, and turns _send() to its grouping
    // path. Passing the outbox's own transport explicitly does not set it.
    _several_transports |= state->transport != &_transport;
    // The status calls read the targets too.
    const std::lock_guard lock(_states_lock);
    FaultInjector::StreamFaults faults;
    faults.seed = stream.fault_seed;
    RecordedStream recorded{stream.camera, stream.format, {}};
    for (const DestinationSettings& destination : stream.destinations) {
        const std::string name = destination.to.text();
        // Destinations with the same text share one target, across streams too, while their faults
        // and counts stay separate for each place in a stream's list.
        auto target = std::find_if(_targets.begin(), _targets.end(),
                                   [&](const Target& known) { return known.name == name; });
        if (target == _targets.end()) {
            _targets.push_back({name, std::make_unique<net::Destination>(destination.to.host,
                                                                         destination.to.port)});
            target = std::prev(_targets.end());
        }
        // An index, not a pointer, because `_targets` may reallocate when later destinations are
        // added.
        state->targets.push_back(std::uint32_t(target - _targets.begin()));
        faults.destinations.push_back(destination.faults);
        recorded.destinations.push_back(name);
    }
    state->counts = std::make_unique<DestinationCounts[]>(stream.destinations.size());
    _injector.add(faults);
    if (_record != nullptr) {
        _record->describe(std::move(recorded));
    }
    _states.push_back(std::move(state));
    return std::uint32_t(_states.size() - 1);
}

void Outbox::post(Outgoing outgoing, std::int64_t since_start_ns) {
    _injector.pass(std::move(outgoing), since_start_ns, _batch);
}

std::string Outbox::bytes(std::string_view bytes) {
    std::string reused;
    if (!_spare_bytes.empty()) {
        reused = std::move(_spare_bytes.back());
        _spare_bytes.pop_back();
    }
    // assign() writes into the capacity the old string still has, so it allocates only when
    // `bytes` is longer than that.
    reused.assign(bytes);
    return reused;
}

void Outbox::release_due(std::int64_t now_ns) {
    // The earliest time is asked for anew after each release, since the release changes it. A
    // datagram due exactly at `now_ns` goes too.
    for (auto next = _injector.next_release_ns(); next && *next <= now_ns;
         next = _injector.next_release_ns()) {
        _injector.release_next(_batch);
    }
}

void Outbox::flush() {
    if (_batch.empty()) {
        return;
    }
    _out.clear();
    for (const Outgoing& outgoing : _batch) {
        std::optional<sockaddr_in> to;
        // A datagram that is not to be sent still gets an entry, without an address, so that
        // `_out[i]` keeps matching `_batch[i]` below.
        if (outgoing.send) {
            to = _targets[_states[outgoing.route.stream]->targets[outgoing.route.destination]]
                     .destination->address();
        }
        _out.push_back({outgoing.bytes, to});
    }
    _send();

    for (std::size_t i = 0; i < _batch.size(); ++i) {
        Outgoing& outgoing = _batch[i];
        const net::OutDatagram& out = _out[i];
        StreamState& state = *_states[outgoing.route.stream];
        DestinationCounts& counts = state.counts[outgoing.route.destination];
        if (!outgoing.send) {
            counts.dropped.fetch_add(1, std::memory_order_relaxed);
        } else {
            _targets[state.targets[outgoing.route.destination]].destination->count(out.taken);
            (out.taken ? counts.sent : counts.refused).fetch_add(1, std::memory_order_relaxed);
            // Refused datagrams count towards the lateness as well; only dropped ones are left
            // out.
            raise_to(state.worst_lateness_ns, out.sent_ns - outgoing.send_at_ns);
            if (out.taken && _tap) {
                _tap(outgoing, *out.to, out.sent_ns);
            }
        }
        if (outgoing.adjusted) {
            state.adjusted_samples.fetch_add(1, std::memory_order_relaxed);
        }
        if (outgoing.counts_sample && outgoing.send) {
            // fetch_add returns the count before this sample, so 0 marks the stream's first one,
            // whose time then stays fixed as the start of the rate's span.
            if (state.samples.fetch_add(1, std::memory_order_relaxed) == 0) {
                state.first_sent_ns.store(out.sent_ns, std::memory_order_relaxed);
            }
            state.last_sent_ns.store(out.sent_ns, std::memory_order_relaxed);
        }
        if (outgoing.record) {
            outgoing.record->sent_ns = out.sent_ns;
            outgoing.record->taken = out.taken;
        }
    }
    // Comes after the loop above has filled in each record's outcome, and before the strings are
    // moved out of the batch below.
    if (_record != nullptr) {
        _record->add(_batch);
    }
    for (Outgoing& outgoing : _batch) {
        if (_spare_bytes.size() == spare_bytes_kept) {
            break;
        }
        _spare_bytes.push_back(std::move(outgoing.bytes));
    }
    _batch.clear();
}

void Outbox::_send() {
    if (!_several_transports) {
        _transport.send(_out);
        return;
    }
    // Each transport's datagrams go in one batch, in their order; a transport of the batch is
    // one whose first datagram is the earliest not yet sent.
    std::vector<char> sent(_batch.size(), 0);
    // With transports A, B, A the first pass sends datagrams 0 and 2 through A, the second sends 1
    // through B, and the third finds 2 already sent.
    for (std::size_t first = 0; first < _batch.size(); ++first) {
        if (sent[first] != 0) {
            continue;
        }
        net::Transport* transport = _states[_batch[first].route.stream]->transport;
        _one_transport.clear();
        for (std::size_t i = first; i < _batch.size(); ++i) {
            if (sent[i] == 0 && _states[_batch[i].route.stream]->transport == transport) {
                _one_transport.push_back(_out[i]);
            }
        }
        transport->send(_one_transport);
        std::size_t next = 0;
        // Copies the results back to their places in `_out`, where flush() reads them. The
        // condition must pick the same datagrams as the gathering loop, so `sent` is set only
        // here.
        for (std::size_t i = first; i < _batch.size(); ++i) {
            if (sent[i] == 0 && _states[_batch[i].route.stream]->transport == transport) {
                _out[i] = _one_transport[next++];
                sent[i] = 1;
            }
        }
    }
}

void Outbox::finish() {
    _injector.take_unsent(_batch);
    flush();
}

std::size_t Outbox::stream_count() const {
    const std::lock_guard lock(_states_lock);
    return _states.size();
}

const Outbox::StreamState& Outbox::_state(std::size_t stream) const {
    const std::lock_guard lock(_states_lock);
    // The reference outlives the lock: each state has its own allocation, which stays put when
    // `_states` grows, and no state is ever removed.
    return *_states.at(stream);
}

Outbox::StreamStatus Outbox::stream_status(std::size_t stream) const {
    const StreamState& state = _state(stream);
    StreamStatus status;
    status.samples = state.samples.load(std::memory_order_relaxed);
    status.worst_lateness_ns = state.worst_lateness_ns.load(std::memory_order_relaxed);
    status.adjusted_samples = state.adjusted_samples.load(std::memory_order_relaxed);
    const std::int64_t span_ns = state.last_sent_ns.load(std::memory_order_relaxed) -
                                 state.first_sent_ns.load(std::memory_order_relaxed);
    // The rate counts the gaps between samples, not the samples: 5 samples over 2 s give 4 / 2 = 2
    // per second. One sample, or no time between them, leaves it at 0.
    if (status.samples > 1 && span_ns > 0) {
        status.achieved_rate = double(status.samples - 1) * 1e9 / double(span_ns);
    }
    return status;
}

Outbox::Counts Outbox::counts(std::size_t stream, std::size_t destination) const {
    // Held to the end, unlike in _state(), because `_targets` holds its elements by value and a
    // stream added meanwhile could move them.
    const std::lock_guard lock(_states_lock);
    const StreamState& state = *_states.at(stream);
    const DestinationCounts& counts = state.counts[destination];
    return {counts.sent.load(std::memory_order_relaxed),
            counts.refused.load(std::memory_order_relaxed),
            counts.dropped.load(std::memory_order_relaxed),
            _targets[state.targets.at(destination)].destination->ever_resolved()};
}

}  // namespace engine
