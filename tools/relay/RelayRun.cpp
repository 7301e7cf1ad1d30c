/*
 * Runs the relay in two modes, live from sockets or offline from a capture, around the same steps.
 * The output files are created first, an engine::Input feeds datagrams into the Relay, and
 * engine::run drives the clock, streams and outbox; then the relay settles and the outbox finishes
 * before the files are closed. A live run has its own thread, which must be joined before the
 * files it writes to can be closed. An offline run stays on the calling thread, and the capture's
 * times move a virtual clock.
 */
#include "RelayRun.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <cstdio>
#include <limits>

#include "capture/PcapReader.h"
#include "capture/PcapWriter.h"

namespace tools::relay {

namespace {

// What one pass reads at most from each socket, so that a flood on one cannot hold up the
// others and what falls due.
constexpr std::size_t read_limit = 256;
// Where --write (with --read)'s datagrams leave from, as a system would give a sending socket.
constexpr net::Endpoint capture_source{0x7f000001, 49152};

}  // namespace

// Stops at the first file that cannot be made; those already made go with the local `files`. An
// empty path leaves its member unset, which the rest of the code reads as not asked for.
std::variant<RelayFiles, std::string> RelayFiles::create(const RelayOptions& options) {
    RelayFiles files;
    if (!options.truth.empty()) {
        auto created = TruthFile::create(options.truth, options.value_faults_asked());
        if (auto* error = std::get_if<std::string>(&created)) {
            return CommandLine::refusal(option::truth, *error);
        }
        files.truth = std::move(std::get<std::unique_ptr<TruthFile>>(created));
    }
    // Each row pairs a path with its option and the member to fill, so both recordings start and
    // fail in the same way.
    for (const auto& [path, option, recording] :
         {std::tuple(options.record_in, &option::record_in, &files.record_in),
          std::tuple(options.record_out, &option::write_file, &files.record_out)}) {
        if (path.empty()) {
            continue;
        }
        auto started = Recording::start(path, "--" + std::string(option->name));
        if (auto* error = std::get_if<std::string>(&started)) {
            return CommandLine::refusal(*option, *error);
        }
        recording->emplace(std::move(std::get<Recording>(started)));
    }
    return files;
}

bool RelayFiles::finish() {
    bool written = true;
    // No early return here or below: every file is finished even after another has failed, and
    // `written` only gathers the results.
    if (truth && !truth->finish()) {
        std::fprintf(stderr,
                     "tracking-data-relay: --truth: the file could not be written in full\n");
        written = false;
    }
    for (std::optional<Recording>* recording : {&record_in, &record_out}) {
        if (*recording && !(*recording)->finish()) {
            written = false;
        }
    }
    return written;
}

// The listening sockets as the run's input: the clock wakes the run when one is readable, and
// each read is sent as soon as it is done.
class LiveRelay::Sockets final : public engine::Input {
public:
    Sockets(Relay& relay, engine::Outbox& outbox) : _relay(relay), _outbox(outbox) {}

    std::optional<std::string> open(net::Endpoint endpoint, std::uint32_t interface,
                                    engine::LiveClock& clock) {
        auto opened = net::BatchReceiver::open(endpoint, interface);
        if (auto* error = std::get_if<std::string>(&opened)) {
            return *error;
        }
        // The watched descriptor belongs to the receiver, which _receivers keeps as long as this
        // object lives.
        _receivers.push_back(std::move(std::get<std::unique_ptr<net::BatchReceiver>>(opened)));
        clock.watch(_receivers.back()->fd());
        return std::nullopt;
    }

    // An arrival cannot be foretold, so there is no time to sleep until; the watched descriptors
    // do the waking.
    std::optional<std::int64_t> next_ns() const override { return std::nullopt; }
    // A socket has no end of its own, so it is the clock's stop() that ends a live run.
    bool ended() const override { return false; }
    void take(std::int64_t /*now_ns*/) override { _read(read_limit); }
    // Everything that still waits in the sockets.
    void drain() { _read(std::numeric_limits<std::size_t>::max()); }

private:
    // The limit counts for each receiver anew: at 256, three sockets can give up to 768 in one
    // pass.
    void _read(std::size_t limit) {
        for (const auto& receiver : _receivers) {
            receiver->read(
                limit, [this](const net::Arrival& arrival) { _relay.receive(arrival); },
                [this] { _outbox.flush(); });
        }
    }

    Relay& _relay;
    engine::Outbox& _outbox;
    std::vector<std::unique_ptr<net::BatchReceiver>> _receivers;
};

std::variant<std::unique_ptr<LiveRelay>, std::string> LiveRelay::start(
    const RelayOptions& options) {
    auto files = RelayFiles::create(options);
    if (auto* error = std::get_if<std::string>(&files)) {
        return *error;
    }
    std::unique_ptr<LiveRelay> relay(
        new LiveRelay(options, std::move(std::get<RelayFiles>(files))));
    // If a port is refused, the early return destroys `relay`, whose destructor finishes the files
    // though no thread has started.
    for (const net::Endpoint endpoint : options.listen) {
        if (auto error = relay->_sockets->open(endpoint, options.interface, relay->_clock)) {
            return CommandLine::refusal(option::listen, *error);
        }
    }
    if (options.busy_poll) {
        relay->_clock.busy_poll();
    }
    // Set up before the thread starts, so that the record is followed from its first row.
    if (relay->_files.truth) {
        relay->_files.truth->follow(relay->_record);
    }
    // Started last, since the thread uses everything set up above. The raw pointer stays valid
    // when the unique_ptr moves to the caller, and the destructor joins the thread before the
    // members go.
    relay->_thread = std::thread([relay = relay.get()] { relay->_run(); });
    return relay;
}

// Members are initialised in the order the header declares them, so _files must stay ahead of
// _outbox and _streams, which test _files.truth.
LiveRelay::LiveRelay(const RelayOptions& options, RelayFiles files)
    : _files(std::move(files)),
      _outbox(_socket, _files.truth ? &_record : nullptr),
      _streams({}, _files.truth != nullptr) {
    _relay = std::make_unique<Relay>(options, _clock, _outbox, _streams,
                                     _files.record_in ? &*_files.record_in : nullptr);
    _sockets = std::make_unique<Sockets>(*_relay, _outbox);
    if (_files.record_out) {
        // Send times are on the monotonic clock, and the offset moves them to real time for the
        // file: sent at 5 s with an offset of 1000 s is recorded as 1005 s.
        _outbox.set_tap(
            [this](const engine::Outgoing& outgoing, const sockaddr_in& to, std::int64_t sent_ns) {
                _files.record_out->add({sent_ns + _clock.realtime_offset_ns(), _outbox.local(),
                                        net::Endpoint::of(to), outgoing.bytes});
            });
    }
}

LiveRelay::~LiveRelay() { finish(); }

void LiveRelay::_run() {
    // The kernel may otherwise defer a wake-up by its default 50 us slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    ::pthread_setname_np(::pthread_self(), thread_name);
    _streams.start(_clock.now_ns(), _clock.realtime_offset_ns());
    engine::run(_clock, _streams, _outbox, _sockets.get());
    // Stopped: what still waits in the sockets goes, then what waits for an identity.
    _sockets->drain();
    // Must come before the outbox finishes, as settling can still hand it datagrams.
    _relay->settle();
    _outbox.finish();
}

bool LiveRelay::finish() {
    // The first result is kept, so the destructor's call after an explicit one returns it and
    // leaves the files alone.
    if (_finished) {
        return *_finished;
    }
    // The order matters: stop() ends engine::run, the join waits for the last reads and sends, and
    // only then can the files be closed. The thread is not joinable when start() gave up before
    // launching it.
    _clock.stop();
    if (_thread.joinable()) {
        _thread.join();
    }
    _finished = _files.finish();
    return *_finished;
}

namespace {

// The datagrams of a capture as a run's input, each at its time in the capture (the virtual
// clock's), those to a --listen address only if any is given.
class CaptureInput final : public engine::Input {
public:
    // Reads one datagram ahead, so that next_ns() and ended() can answer before the first take().
    // The reader, list and relay are held by reference and must outlive this object.
    CaptureInput(capture::PcapReader& reader, const std::vector<net::Endpoint>& listen,
                 Relay& relay)
        : _reader(reader), _listen(listen), _relay(relay) {
        _advance();
    }

    std::optional<std::int64_t> next_ns() const override {
        return _next ? std::optional(_next->time_ns) : std::nullopt;
    }
    bool ended() const override { return !_next; }
    void take(std::int64_t now_ns) override {
        // Delivers all that is due, including datagrams that share a time: with 10, 10 and 15
        // waiting and now at 10, the first two go and 15 stays in _next.
        while (_next && _next->time_ns <= now_ns) {
            // Without a --listen list nothing matches, so the datagram's own destination stands in
            // for the listening address.
            _relay.receive({_listen_of(_next->destination).value_or(_next->destination),
                            _next->source, _next->destination, _next->time_ns, _next->payload});
            _advance();
        }
    }

    const std::optional<std::string>& damage() const { return _damage; }

private:
    // The --listen address a datagram to `destination` would have arrived at, if one.
    std::optional<net::Endpoint> _listen_of(net::Endpoint destination) const {
        for (const net::Endpoint& listen : _listen) {
            // A listening address of 0 takes any destination address, but the port must still
            // match. The first match in the list's order wins.
            if (listen.port == destination.port &&
                (listen.address == 0 || listen.address == destination.address)) {
                return listen;
            }
        }
        return std::nullopt;
    }

    // Leaves _next empty both at the end of the capture and at damage, so ended() is true for
    // either and damage() tells them apart. Datagrams to other addresses are passed over here and
    // never set a time for the clock.
    void _advance() {
        _next.reset();
        while (!_damage) {
            capture::ReadResult next = _reader.next();
            if (auto* error = std::get_if<capture::CaptureError>(&next)) {
                _damage = error->reason;
                return;
            }
            auto* datagram = std::get_if<capture::Datagram>(&next);
            if (datagram == nullptr) {
                return;
            }
            if (_listen.empty() || _listen_of(datagram->destination)) {
                _next = std::move(*datagram);
                return;
            }
        }
    }

    capture::PcapReader& _reader;
    const std::vector<net::Endpoint>& _listen;
    Relay& _relay;
    std::optional<capture::Datagram> _next;
    std::optional<std::string> _damage;
};

}  // namespace

std::variant<CaptureRelayed, std::string> relay_capture(const RelayOptions& options) {
    // The caller must have set options.read. It is opened before any output is created, so an
    // unreadable capture leaves no new files behind.
    auto opened = capture::PcapReader::open(*options.read);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return CommandLine::refusal(option::read, *error);
    }
    auto writer = capture::PcapWriter::create(options.pcap_out);
    if (auto* error = std::get_if<std::string>(&writer)) {
        return CommandLine::refusal(option::write_file, *error);
    }
    auto created = RelayFiles::create(options);
    if (auto* error = std::get_if<std::string>(&created)) {
        return *error;
    }
    auto& files = std::get<RelayFiles>(created);
    auto& reader = std::get<capture::PcapReader>(opened);

    engine::VirtualClock clock(0);
    CaptureOut out(std::get<capture::PcapWriter>(writer), clock, capture_source);
    // The truth file takes each batch's rows as it goes, so that nothing gathers.
    engine::Outbox outbox(out, files.truth.get());
    engine::StreamSet streams({}, files.truth != nullptr);
    Relay relay(options, clock, outbox, streams, nullptr);
    CaptureInput input(reader, options.listen, relay);
    // Moves the clock from 0 to the first datagram, so that the streams start with the capture: if
    // that is at 1000 s, they start there and not 1000 s early. Without a datagram the clock stays
    // at 0.
    if (const auto first = input.next_ns()) {
        clock.wait_until(first);
    }
    streams.start(clock.now_ns(), clock.realtime_offset_ns());
    engine::run(clock, streams, outbox, &input);
    relay.settle();
    outbox.finish();

    CaptureRelayed relayed;
    relayed.malformed_reasons = relay.inputs().malformed_reasons();
    relayed.damage = input.damage();
    if (const auto error = out.close()) {
        std::fprintf(stderr, "tracking-data-relay: --write: %s\n", error->c_str());
        relayed.written = false;
    }
    // finish() stands on the left so that && cannot skip it when the capture has already failed to
    // close.
    relayed.written = files.finish() && relayed.written;
    return relayed;
}

}  // namespace tools::relay
