#include "engine/Engine.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/Clock.h"

namespace engine {

namespace {

// Sample 0 of every stream falls due this long after the engine starts, so that the first
// deadline is not already behind when the thread first looks at the clock.
constexpr std::int64_t start_lead_ns = 2'000'000;
// The most messages one sendmmsg call takes (UIO_MAXIOV).
constexpr std::size_t batch_limit = 1024;

int checked(int fd, const char* what) {
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return fd;
}

}  // namespace

// What the engine keeps of a stream beyond its StreamSet: where it sends and how it went.
struct Engine::StreamState {
    std::vector<std::unique_ptr<net::Destination>> targets;
    std::atomic<std::uint64_t> samples{0};
    std::atomic<std::uint64_t> adjusted_samples{0};
    std::atomic<std::int64_t> first_sent_ns{0};
    std::atomic<std::int64_t> last_sent_ns{0};
    std::atomic<std::int64_t> worst_lateness_ns{0};
};

Engine::Engine(std::vector<StreamSettings> streams, bool record_sent, int multicast_ttl,
               std::function<void()> finished)
    : Engine(std::move(streams), record_sent, multicast_ttl, std::move(finished), false) {}

std::unique_ptr<Engine> Engine::open_ended(bool record_sent, int multicast_ttl) {
    return std::unique_ptr<Engine>(new Engine({}, record_sent, multicast_ttl, {}, true));
}

Engine::Engine(std::vector<StreamSettings> streams, bool record_sent, int multicast_ttl,
               std::function<void()> finished, bool open_ended)
    : _streams(std::move(streams), record_sent),
      _finished(std::move(finished)),
      _open_ended(open_ended) {
    for (std::size_t i = 0; i < _streams.size(); ++i) {
        _add_state(_streams.settings(i));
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

void Engine::_add_state(const StreamSettings& settings) {
    auto state = std::make_unique<StreamState>();
    for (const DestinationSettings& destination : settings.destinations) {
        state->targets.push_back(
            std::make_unique<net::Destination>(destination.to.host, destination.to.port));
    }
    const std::lock_guard lock(_states_lock);
    _states.push_back(std::move(state));
}

void Engine::add_stream(StreamSettings stream) {
    if (!stream.encoder) {
        throw std::invalid_argument("a stream needs an encoder");
    }
    {
        const std::lock_guard lock(_added_lock);
        _added.push_back(std::move(stream));
    }
    const std::uint64_t one = 1;
    (void)::write(_wake, &one, sizeof one);
}

void Engine::_take_added() {
    std::vector<StreamSettings> added;
    {
        const std::lock_guard lock(_added_lock);
        added.swap(_added);
    }
    for (StreamSettings& stream : added) {
        _add_state(stream);
        _streams.add(std::move(stream), monotonic_ns() + start_lead_ns);
    }
}

std::size_t Engine::stream_count() const {
    const std::lock_guard lock(_states_lock);
    return _states.size();
}

Engine::StreamStatus Engine::stream_status(std::size_t stream) const {
    const StreamState& state = [&]() -> const StreamState& {
        const std::lock_guard lock(_states_lock);
        return *_states.at(stream);
    }();
    StreamStatus status;
    status.samples = state.samples;
    status.worst_lateness_ns = state.worst_lateness_ns;
    status.adjusted_samples = state.adjusted_samples;
    const std::int64_t span_ns = state.last_sent_ns - state.first_sent_ns;
    if (status.samples > 1 && span_ns > 0) {
        status.achieved_rate = double(status.samples - 1) * 1e9 / double(span_ns);
    }
    return status;
}

const net::Destination& Engine::target(std::size_t stream, std::size_t destination) const {
    const std::lock_guard lock(_states_lock);
    return *_states.at(stream)->targets.at(destination);
}

bool Engine::_wait_until(std::optional<std::int64_t> due_ns) {
    // The timer fires at the deadline itself. Waking earlier and waiting out the rest on the
    // clock would land a send some 60 us closer to it at the median, at the cost of a busy
    // wait at every wake-up; the worst wake-ups, which set the lateness a receiver can see,
    // are this machine's and no lead removes them (docs/performance.md).
    // No deadline disarms the timer: only a stream added or the stop wakes the thread.
    itimerspec deadline{};
    if (due_ns) {
        deadline.it_value.tv_sec = *due_ns / 1'000'000'000;
        deadline.it_value.tv_nsec = *due_ns % 1'000'000'000;
    }
    ::timerfd_settime(_timer, TFD_TIMER_ABSTIME, &deadline, nullptr);
    pollfd ready[2] = {{_timer, POLLIN, 0}, {_wake, POLLIN, 0}};
    while (_running && ::poll(ready, 2, -1) < 0 && errno == EINTR) {
    }
    std::uint64_t count = 0;
    (void)::read(_timer, &count, sizeof count);
    // A stream added wakes the thread as the stop does; only the stop sets _running false,
    // before it wakes, so that a wake taken here never hides it.
    if (_open_ended && (ready[1].revents & POLLIN) != 0) {
        (void)::read(_wake, &count, sizeof count);
    }
    return _running;
}

void Engine::_run() {
    // The kernel may otherwise defer a wake-up by its default 50 us slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    ::pthread_setname_np(::pthread_self(), thread_name);
    // Formats that carry a timestamp take the due time on the real-time clock.
    _streams.start(monotonic_ns() + start_lead_ns, realtime_ns() - monotonic_ns());
    std::optional<std::int64_t> next;
    while (true) {
        if (_open_ended) {
            _take_added();
        }
        next = _streams.next_ns();
        if ((!next && !_open_ended) || !_wait_until(next)) {
            break;
        }
        _streams.take_due(monotonic_ns(), _batch);
        _flush();
    }
    // What was still delayed or held back when the run ended is kept as never sent.
    _streams.take_unsent(_batch);
    _flush();
    if (!next && _finished) {
        _finished();
    }
}

void Engine::_flush() {
    _data.resize(_batch.size());
    _addresses.resize(_batch.size());
    _headers.clear();
    _addressed.clear();
    for (std::size_t i = 0; i < _batch.size(); ++i) {
        Outgoing& outgoing = _batch[i];
        if (!outgoing.send) {
            continue;
        }
        const std::optional<sockaddr_in> address =
            _states[outgoing.route.stream]->targets[outgoing.route.destination]->address();
        if (!address) {
            continue;
        }
        _addresses[i] = *address;
        _data[i] = iovec{outgoing.bytes.data(), outgoing.bytes.size()};
        mmsghdr header{};
        header.msg_hdr.msg_name = &_addresses[i];
        header.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        header.msg_hdr.msg_iov = &_data[i];
        header.msg_hdr.msg_iovlen = 1;
        _headers.push_back(header);
        _addressed.push_back(i);
    }

    // What each datagram's send time is: the moment before the call that took it, or for one
    // that did not go out, this moment.
    const std::int64_t unsent_ns = monotonic_ns();
    std::vector<std::int64_t>& sent_at = _sent_at;
    sent_at.assign(_batch.size(), unsent_ns);
    std::vector<char>& taken = _taken;
    taken.assign(_batch.size(), 0);
    // A call sends the messages before the first the system refuses; the refused one is lost
    // and the next call starts after it.
    for (std::size_t next = 0; next < _headers.size();) {
        const std::int64_t sent_ns = monotonic_ns();
        const auto count = unsigned(std::min(_headers.size() - next, batch_limit));
        const int sent = ::sendmmsg(_socket, &_headers[next], count, MSG_DONTWAIT | MSG_NOSIGNAL);
        const std::size_t went = sent > 0 ? std::size_t(sent) : 0;
        for (std::size_t k = next; k < next + went; ++k) {
            taken[_addressed[k]] = 1;
        }
        for (std::size_t k = next; k < next + std::max<std::size_t>(went, 1); ++k) {
            sent_at[_addressed[k]] = sent_ns;
        }
        next += std::max<std::size_t>(went, 1);
    }

    for (std::size_t i = 0; i < _batch.size(); ++i) {
        Outgoing& outgoing = _batch[i];
        StreamState& state = *_states[outgoing.route.stream];
        if (outgoing.send) {
            state.targets[outgoing.route.destination]->count(taken[i] != 0);
            state.worst_lateness_ns =
                std::max<std::int64_t>(state.worst_lateness_ns, sent_at[i] - outgoing.send_at_ns);
        }
        if (outgoing.adjusted) {
            ++state.adjusted_samples;
        }
        if (outgoing.counts_sample && outgoing.send) {
            if (state.samples++ == 0) {
                state.first_sent_ns = sent_at[i];
            }
            state.last_sent_ns = sent_at[i];
        }
        if (outgoing.record) {
            outgoing.record->sent_ns = sent_at[i];
            outgoing.record->taken = taken[i] != 0;
        }
    }
    _record.add(_batch);
    _batch.clear();
}

}  // namespace engine
