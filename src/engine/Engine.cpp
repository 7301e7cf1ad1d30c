#include "engine/Engine.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <queue>
#include <system_error>
#include <utility>

#include "wire/text/TextStream.h"

namespace engine {

namespace {

// Sample 0 of every stream falls due this long after the engine starts, so that the first
// deadline is not already behind when the thread first looks at the clock.
constexpr std::int64_t start_lead_ns = 2'000'000;
// The timer wakes the thread this much before a deadline and the thread waits out the rest
// on the clock. A virtual machine's CPU that has gone idle between samples takes about a
// tenth of a millisecond to wake, at times more; most of the lead is spent in that wake-up,
// so the wait costs little CPU while the send lands on its deadline.
constexpr std::int64_t spin_lead_ns = 200'000;
// The most messages one sendmmsg call takes (UIO_MAXIOV).
constexpr std::size_t batch_limit = 1024;

std::int64_t clock_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }

int checked(int fd, const char* what) {
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return fd;
}

}  // namespace

// What the engine keeps of a stream beyond its timetable: where it sends and how it went.
struct Engine::Stream {
    std::vector<std::unique_ptr<net::UdpTarget>> targets;
    std::atomic<std::uint64_t> samples{0};
    std::atomic<std::uint64_t> adjusted_samples{0};
    std::atomic<std::int64_t> first_sent_ns{0};
    std::atomic<std::int64_t> last_sent_ns{0};
    std::atomic<std::int64_t> worst_lateness_ns{0};
};

Engine::Engine(std::vector<StreamSettings> streams, bool record_sent, int multicast_ttl,
               std::function<void()> finished)
    : _timetable(std::move(streams), record_sent),
      _record_sent(record_sent),
      _finished(std::move(finished)) {
    for (std::size_t i = 0; i < _timetable.stream_count(); ++i) {
        auto stream = std::make_unique<Stream>();
        for (const StreamSettings::Destination& destination : _timetable.settings(i).destinations) {
            stream->targets.push_back(
                std::make_unique<net::UdpTarget>(destination.host, destination.port));
        }
        _streams.push_back(std::move(stream));
    }
    _socket = checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), "socket");
    try {
        if (::setsockopt(_socket, IPPROTO_IP, IP_MULTICAST_TTL, &multicast_ttl,
                         sizeof multicast_ttl) != 0) {
            throw std::system_error(errno, std::generic_category(), "IP_MULTICAST_TTL");
        }
        _timer = checked(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK),
                         "timerfd_create");
        _wake = checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
        _thread = std::thread([this] { _run(); });
    } catch (...) {
        for (const int fd : {_socket, _timer, _wake}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw;
    }
}

Engine::~Engine() {
    stop();
    ::close(_socket);
    ::close(_timer);
    ::close(_wake);
}

void Engine::stop() {
    _running = false;
    const std::uint64_t one = 1;
    (void)::write(_wake, &one, sizeof one);  // a full counter already wakes the thread
    if (_thread.joinable()) {
        _thread.join();
    }
}

Engine::StreamStatus Engine::stream_status(std::size_t stream) const {
    const Stream& s = *_streams.at(stream);
    StreamStatus status;
    status.samples = s.samples;
    status.worst_lateness_ns = s.worst_lateness_ns;
    status.adjusted_samples = s.adjusted_samples;
    const std::int64_t span_ns = s.last_sent_ns - s.first_sent_ns;
    if (status.samples > 1 && span_ns > 0) {
        status.achieved_rate = double(status.samples - 1) * 1e9 / double(span_ns);
    }
    return status;
}

const net::UdpTarget& Engine::target(std::size_t stream, std::size_t destination) const {
    return *_streams.at(stream)->targets.at(destination);
}

const StreamSettings& Engine::settings(std::size_t stream) const {
    return _timetable.settings(stream);
}

std::vector<SentDatagram> Engine::take_sent() {
    std::vector<SentDatagram> taken;
    std::lock_guard lock(_sent_mutex);
    taken.swap(_sent);
    return taken;
}

bool Engine::_wait_until(std::int64_t due_ns) {
    const std::int64_t wake_ns = due_ns - spin_lead_ns;
    itimerspec deadline{};
    deadline.it_value.tv_sec = wake_ns / 1'000'000'000;
    deadline.it_value.tv_nsec = wake_ns % 1'000'000'000;
    ::timerfd_settime(_timer, TFD_TIMER_ABSTIME, &deadline, nullptr);
    pollfd ready[2] = {{_timer, POLLIN, 0}, {_wake, POLLIN, 0}};
    while (_running && ::poll(ready, 2, -1) < 0 && errno == EINTR) {
    }
    std::uint64_t expirations = 0;
    (void)::read(_timer, &expirations, sizeof expirations);
    while (_running && monotonic_ns() < due_ns) {
    }
    return _running;
}

void Engine::_run() {
    // The kernel may otherwise defer a wake-up by its default 50 us slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    ::pthread_setname_np(::pthread_self(), thread_name);
    // Formats that carry a timestamp take the due time on the real-time clock.
    _timetable.start(monotonic_ns() + start_lead_ns, clock_ns(CLOCK_REALTIME) - monotonic_ns());
    std::optional<std::int64_t> next = _timetable.next_ns();
    for (; next && _wait_until(*next); next = _timetable.next_ns()) {
        _timetable.take_due(monotonic_ns(), _batch);
        _flush();
    }
    // What was still delayed or held back when the run ended is kept as never sent.
    _timetable.take_unsent(_batch);
    _flush();
    if (!next && _finished) {
        _finished();
    }
}

void Engine::_flush() {
    std::vector<iovec> data(_batch.size());
    std::vector<sockaddr_in> addresses(_batch.size());
    std::vector<mmsghdr> headers;
    headers.reserve(_batch.size());
    std::vector<std::size_t> addressed;  // the datagram of each header
    for (std::size_t i = 0; i < _batch.size(); ++i) {
        Outgoing& outgoing = _batch[i];
        if (!outgoing.send) {
            continue;
        }
        const std::optional<sockaddr_in> address =
            _streams[outgoing.record.stream]->targets[outgoing.record.destination]->address();
        if (!address) {
            continue;
        }
        addresses[i] = *address;
        data[i] = iovec{outgoing.bytes.data(), outgoing.bytes.size()};
        mmsghdr header{};
        header.msg_hdr.msg_name = &addresses[i];
        header.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        header.msg_hdr.msg_iov = &data[i];
        header.msg_hdr.msg_iovlen = 1;
        headers.push_back(header);
        addressed.push_back(i);
    }

    const std::int64_t unsent_ns = monotonic_ns();  // for datagrams that do not go out
    for (Outgoing& outgoing : _batch) {
        outgoing.record.sent_ns = unsent_ns;
    }
    // A call sends the messages before the first the system refuses; the refused one is lost
    // and the next call starts after it.
    for (std::size_t next = 0; next < headers.size();) {
        const std::int64_t sent_ns = monotonic_ns();
        const auto count = unsigned(std::min(headers.size() - next, batch_limit));
        const int sent = ::sendmmsg(_socket, &headers[next], count, MSG_DONTWAIT | MSG_NOSIGNAL);
        const std::size_t taken = sent > 0 ? std::size_t(sent) : 0;
        for (std::size_t k = next; k < next + taken; ++k) {
            _batch[addressed[k]].record.taken = true;
        }
        for (std::size_t k = next; k < next + std::max<std::size_t>(taken, 1); ++k) {
            _batch[addressed[k]].record.sent_ns = sent_ns;
        }
        next += std::max<std::size_t>(taken, 1);
    }

    for (const Outgoing& outgoing : _batch) {
        const SentDatagram& record = outgoing.record;
        Stream& stream = *_streams[record.stream];
        if (outgoing.send) {
            stream.targets[record.destination]->count(record.taken);
            stream.worst_lateness_ns = std::max<std::int64_t>(stream.worst_lateness_ns,
                                                              record.sent_ns - outgoing.send_at_ns);
        }
        stream.adjusted_samples += outgoing.adjusted ? 1 : 0;
        if (outgoing.counts_sample && outgoing.send) {
            if (stream.samples++ == 0) {
                stream.first_sent_ns = record.sent_ns;
            }
            stream.last_sent_ns = record.sent_ns;
        }
    }
    if (_record_sent) {
        std::lock_guard lock(_sent_mutex);
        for (Outgoing& outgoing : _batch) {
            _sent.push_back(std::move(outgoing.record));
        }
    }
    _batch.clear();
}

}  // namespace engine
