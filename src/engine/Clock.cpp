#include "engine/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/Clock.h"

namespace engine {

namespace {

int checked(int fd, const char* what) {
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return fd;
}

}  // namespace

LiveClock::LiveClock()
    : _realtime_offset_ns(core::realtime_ns() - core::monotonic_ns()),
      _timer(checked(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK),
                     "timerfd_create")) {
    try {
        _wake = checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
    } catch (...) {
        ::close(_timer);
        throw;
    }
}

LiveClock::~LiveClock() {
    ::close(_timer);
    ::close(_wake);
}

void LiveClock::watch(int fd) { _watched.push_back(fd); }

std::int64_t LiveClock::now_ns() const { return core::monotonic_ns(); }

std::int64_t LiveClock::realtime_offset_ns() const { return _realtime_offset_ns; }

void LiveClock::wake() {
    const std::uint64_t one = 1;
    (void)::write(_wake, &one, sizeof one);  // a full counter already wakes the thread
}

void LiveClock::stop() {
    _stopped.store(true, std::memory_order_release);
    wake();
}

bool LiveClock::_spin_until(std::optional<std::int64_t> due_ns) {
    std::vector<pollfd> ready;
    for (const int fd : _watched) {
        ready.push_back({fd, POLLIN, 0});
    }
    ready.push_back({_wake, POLLIN, 0});
    while (!stopped()) {
        if (::poll(ready.data(), ready.size(), 0) > 0) {
            std::uint64_t count = 0;
            (void)::read(_wake, &count, sizeof count);
            return !stopped();
        }
        if (due_ns && core::monotonic_ns() >= *due_ns) {
            return true;
        }
    }
    return false;
}

bool LiveClock::wait_until(std::optional<std::int64_t> due_ns) {
    if (_busy_poll) {
        return _spin_until(due_ns);
    }
    // The timer fires at the deadline itself. Waking earlier and waiting out the rest on the
    // clock would land a send some 60 us closer to it at the median, at the cost of a busy
    // wait at every wake-up; the worst wake-ups, which set the lateness a receiver can see,
    // are this machine's and no lead removes them (docs/performance.md).
    // No deadline disarms the timer: only a watched descriptor, wake() or stop() wakes it.
    // Armed again only when the deadline changes: a relay that waits for its sockets alone
    // makes no timer call at all between datagrams.
    if (due_ns != _armed_ns) {
        itimerspec deadline{};
        if (due_ns) {
            // A deadline already behind arms it for at once (zero would disarm it).
            const std::int64_t at = std::max<std::int64_t>(*due_ns, 1);
            deadline.it_value.tv_sec = at / 1'000'000'000;
            deadline.it_value.tv_nsec = at % 1'000'000'000;
        }
        ::timerfd_settime(_timer, TFD_TIMER_ABSTIME, &deadline, nullptr);
        _armed_ns = due_ns;
    }
    // Room for the timer, the wake and a few watched sockets without allocating.
    constexpr std::size_t inline_room = 10;
    pollfd fixed[inline_room];
    std::vector<pollfd> grown;
    const std::size_t count = _watched.size() + 2;
    pollfd* ready = fixed;
    if (count > inline_room) {
        grown.resize(count);
        ready = grown.data();
    }
    ready[0] = {_timer, POLLIN, 0};
    ready[1] = {_wake, POLLIN, 0};
    for (std::size_t i = 0; i < _watched.size(); ++i) {
        ready[i + 2] = {_watched[i], POLLIN, 0};
    }
    while (!stopped() && ::poll(ready, count, -1) < 0 && errno == EINTR) {
    }
    std::uint64_t fired = 0;
    if ((ready[0].revents & POLLIN) != 0) {
        (void)::read(_timer, &fired, sizeof fired);
        _armed_ns.reset();  // it fired, and is disarmed until set again
    }
    if ((ready[1].revents & POLLIN) != 0) {
        (void)::read(_wake, &fired, sizeof fired);
    }
    return !stopped();
}

bool VirtualClock::wait_until(std::optional<std::int64_t> due_ns) {
    if (!due_ns) {
        return false;
    }
    _now_ns = std::max(_now_ns, *due_ns);
    return true;
}

}  // namespace engine
