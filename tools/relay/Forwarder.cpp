/*
 * Carries each datagram from forward() through the fault injector into a batch, and the batch out
 * of one UDP socket. What is due at once joins _batch and waits for flush(); what a fault holds
 * back is put there by the release timer, which then sends the batch itself. Both ways end in
 * _send(), which counts the outcome, records it, writes the truth rows and keeps the strings for
 * reuse. Streams must be added before their datagrams are forwarded, and finish() comes last, to
 * account for what is still held.
 */
#include "Forwarder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "capture/Datagram.h"
#include "common/TruthColumns.h"
#include "core/Clock.h"

namespace tools::relay {

namespace {

// The most strings kept for the next datagrams: more than a batch to a few destinations needs,
// while most of what a long delay held back is freed when it goes.
constexpr std::size_t spare_bytes_kept = 64;

}  // namespace

Forwarder::Forwarder(const std::vector<engine::DestinationSettings>& destinations,
                     std::uint64_t seed, std::FILE* truth, Recording* recording, QObject* parent)
    : QObject(parent),
      _seed(seed),
      _truth(truth),
      _recording(recording),
      _socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      _start_ns(monotonic_ns()) {
    if (_socket < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    // Bound now, so that the recording names the port every datagram goes out from.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t length = sizeof any;
    // Port 0 lets the system choose a free port, and getsockname() reads back which one it chose.
    // If either call fails, _local keeps its default value and construction goes on.
    if (::bind(_socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::getsockname(_socket, reinterpret_cast<sockaddr*>(&any), &length) == 0) {
        _local = net::Endpoint::of(any);
    }
    for (const engine::DestinationSettings& settings : destinations) {
        _targets.push_back({settings.to.text(), std::make_unique<net::Destination>(
                                                    settings.to.host, settings.to.port)});
        _faults.push_back(settings.faults);
    }
    _release_timer.setSingleShot(true);
    _release_timer.setTimerType(Qt::PreciseTimer);
    connect(&_release_timer, &QTimer::timeout, this, &Forwarder::_release_due);
}

Forwarder::~Forwarder() { ::close(_socket); }

std::string Forwarder::destination_name(std::size_t destination) const {
    return _targets.at(destination).name;
}

// The injector, _streams and _counts each grow by one entry, so that one stream number indexes all
// three; adding to one alone would shift the numbers.
void Forwarder::add_stream(Stream stream) {
    _injector.add({_faults, _seed});
    _streams.push_back(std::move(stream));
    _counts.emplace_back(_targets.size());
}

void Forwarder::forward(std::uint32_t stream, std::string_view bytes, std::int64_t received_ns,
                        const wire::Observation& meaning, std::size_t segment,
                        std::string_view adjustment) {
    for (std::uint32_t destination = 0; destination < _targets.size(); ++destination) {
        engine::Outgoing outgoing;
        outgoing.route = {stream, destination};
        outgoing.bytes = _reused(bytes);
        outgoing.due_ns = received_ns;
        outgoing.send_at_ns = received_ns;
        // The record is made before the injector sees the datagram, so that one it drops or delays
        // still carries what its truth row needs.
        if (_truth != nullptr) {
            outgoing.record = std::make_unique<engine::SentDatagram>();
            outgoing.record->due_ns = received_ns;
            outgoing.record->route = outgoing.route;
            outgoing.record->segment = segment;
            outgoing.record->meaning = meaning;
            outgoing.record->adjustment = adjustment;
        }
        // The injector gets the time since the start for its outages, while due_ns and send_at_ns
        // stay on the monotonic clock, which _arm() and _release_due() compare with.
        _injector.pass(std::move(outgoing), received_ns - _start_ns, _batch);
    }
    _arm();
}

void Forwarder::flush() { _send(_batch); }

void Forwarder::write_truth(const std::vector<engine::SentDatagram>& sent) {
    if (_truth == nullptr || sent.empty()) {
        return;
    }
    _rows.clear();
    for (const engine::SentDatagram& datagram : sent) {
        _add_row(datagram);
    }
    _write_rows();
}

void Forwarder::_add_row(const engine::SentDatagram& datagram) {
    const Stream& stream = _streams[datagram.route.stream];
    _rows += truth_row(datagram, _targets[datagram.route.destination].name, stream.camera,
                       stream.format);
}

void Forwarder::_write_rows() {
    if (_truth != nullptr && !_rows.empty()) {
        // Once set, the failure stays: a later write that succeeds does not clear it.
        _truth_failed |= std::fwrite(_rows.data(), 1, _rows.size(), _truth) != _rows.size();
    }
}

void Forwarder::finish() {
    _release_timer.stop();
    // The timer is stopped first, then what is still held joins whatever awaits a flush, so that
    // one last _send() counts both and writes their rows.
    _injector.take_unsent(_batch);
    _send(_batch);
}

void Forwarder::_send(engine::Batch& batch) {
    _multi_send.clear();
    for (engine::Outgoing& outgoing : batch) {
        // A datagram not to be sent is added too, without an address, so that index i means the
        // same datagram in _multi_send and in the batch when the results are read below.
        _multi_send.add(outgoing.bytes,
                        outgoing.send ? _targets[outgoing.route.destination].destination->address()
                                      : std::nullopt);
    }
    // Read once, just before the send, so that all rows of a batch bear the same time; without a
    // truth file no clock is read.
    const std::int64_t sent_ns = _truth != nullptr ? monotonic_ns() : 0;
    _multi_send.send(_socket);
    _rows.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        engine::Outgoing& outgoing = batch[i];
        Counts& counts = _counts[outgoing.route.stream][outgoing.route.destination];
        Target& target = _targets[outgoing.route.destination];
        const bool taken = _multi_send.taken(i);
        if (!outgoing.send) {
            ++counts.dropped;
        } else {
            target.destination->count(taken);
            ++(taken ? counts.forwarded : counts.refused);
            if (taken && _recording != nullptr) {
                _recording->add({realtime_ns(), _local, net::Endpoint::of(_multi_send.address(i)),
                                 outgoing.bytes});
            }
        }
        if (outgoing.record) {
            outgoing.record->sent_ns = sent_ns;
            outgoing.record->taken = taken;
            _add_row(*outgoing.record);
        }
        // The string is moved out last, after the recording and the truth row have used the
        // datagram. Past the limit it is left in the batch and freed with it.
        if (_spare_bytes.size() < spare_bytes_kept) {
            _spare_bytes.push_back(std::move(outgoing.bytes));
        }
    }
    _write_rows();
    batch.clear();
}

std::string Forwarder::_reused(std::string_view bytes) {
    std::string reused;
    if (!_spare_bytes.empty()) {
        reused = std::move(_spare_bytes.back());
        _spare_bytes.pop_back();
    }
    reused.assign(bytes);
    return reused;
}

void Forwarder::_arm() {
    const std::optional<std::int64_t> next = _injector.next_release_ns();
    if (!next) {
        return;
    }
    // Rounded up, so that the timer does not aim before the release: 2.3 ms waits 3, and a release
    // already past waits 0. Starting the timer again replaces the earlier wait, so the latest call
    // sets it by the earliest release.
    const double wait_ms = double(*next - monotonic_ns()) / 1e6;
    _release_timer.start(std::max(0, int(std::ceil(wait_ms))));
}

void Forwarder::_release_due() {
    const std::int64_t now_ns = monotonic_ns();
    // Takes everything due by one reading of the clock, so that the loop ends even if more falls
    // due meanwhile; _arm() then sets the timer for the rest, or leaves it idle if nothing is
    // held.
    for (auto next = _injector.next_release_ns(); next && *next <= now_ns;
         next = _injector.next_release_ns()) {
        _injector.release_next(_batch);
    }
    _send(_batch);
    _arm();
}

}  // namespace tools::relay
