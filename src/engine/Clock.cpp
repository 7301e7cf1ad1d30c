#include "engine/Clock.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/Clock.h"

namespace engine {

namespace {

// How often a precise wait looks at its descriptors while it waits out a deadline, and how
// close to the deadline it no longer looks: a look is a system call of some microseconds, which
// would make the deadline late where it ended past it.
constexpr std::int64_t precise_poll_ns = 50'000;
constexpr std::int64_t precise_last_look_ns = 20'000;

int checked(int fd, const char* what) {
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return fd;
}

}  // namespace

LiveClock::LiveClock() : _realtime_offset_ns(core::realtime_ns() - core::monotonic_ns()) {
    try {
        _epoll = checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
        _timer = checked(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK),
                         "timerfd_create");
        _wake = checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
        watch(_timer);
        watch(_wake);
    } catch (...) {
        for (const int fd : {_epoll, _timer, _wake}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw;
    }
}

LiveClock::~LiveClock() {
    ::close(_epoll);
    ::close(_timer);
    ::close(_wake);
}

void LiveClock::watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
}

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

unsigned LiveClock::_take_ready(int timeout_ms) {
    // Room for the timer, the wake and a few sockets: more wait for the next call.
    constexpr int most = 16;
    epoll_event ready[most];
    const int count = ::epoll_wait(_epoll, ready, most, timeout_ms);
    unsigned found = 0;
    for (int i = 0; i < count; ++i) {
        std::uint64_t fired = 0;
        if (ready[i].data.fd == _timer) {
            (void)::read(_timer, &fired, sizeof fired);
            _armed_ns.reset();  // it fired, and is disarmed until set again
            found |= timer_fired;
        } else {
            if (ready[i].data.fd == _wake) {
                (void)::read(_wake, &fired, sizeof fired);
            }
            found |= other_ready;
        }
    }
    return found;
}

void LiveClock::_arm(std::optional<std::int64_t> at_ns) {
    // Armed again only when the deadline changes: a relay that waits for its sockets alone
    // makes no timer call at all between datagrams.
    if (at_ns == _armed_ns) {
        return;
    }
    itimerspec deadline{};
    if (at_ns) {
        // A deadline already behind arms it for at once (zero would disarm it).
        const std::int64_t at = std::max<std::int64_t>(*at_ns, 1);
        deadline.it_value.tv_sec = at / 1'000'000'000;
        deadline.it_value.tv_nsec = at % 1'000'000'000;
    }
    ::timerfd_settime(_timer, TFD_TIMER_ABSTIME, &deadline, nullptr);
    _armed_ns = at_ns;
}

unsigned LiveClock::_sleep_until(std::optional<std::int64_t> at_ns) {
    _arm(at_ns);
    unsigned ready = 0;
    while (!stopped() && (ready = _take_ready(-1)) == 0) {
        // interrupted by a signal: wait again
    }
    return stopped() ? 0 : ready;
}

bool LiveClock::wait_ahead(std::int64_t due_ns) {
    if (make_ahead_ns() == 0) {
        return wait_until(due_ns);
    }
    const std::int64_t wake_ns = due_ns - _precise_lead_ns;
    if (core::monotonic_ns() < wake_ns) {
        _sleep_until(wake_ns);
    }
    return !stopped();
}

bool LiveClock::_wait_precisely(std::int64_t due_ns) {
    const std::int64_t wake_ns = due_ns - _precise_lead_ns;
    if (core::monotonic_ns() < wake_ns && (_sleep_until(wake_ns) & other_ready) != 0) {
        return !stopped();  // what woke it is the caller's to take, before the deadline
    }
    // The rest on the clock, which takes a fraction of a microsecond to read, where a look at
    // what it watches is a system call of some microseconds: that look comes every
    // `precise_poll_ns`, so that a socket or wake() waits no longer, and stop() is seen at
    // once. A stale firing of a timer armed for an earlier deadline is passed over.
    std::int64_t next_look_ns = 0;
    while (!stopped()) {
        const std::int64_t now_ns = core::monotonic_ns();
        if (now_ns >= due_ns) {
            break;
        }
        if (now_ns >= next_look_ns && due_ns - now_ns > precise_last_look_ns) {
            if ((_take_ready(0) & other_ready) != 0) {
                break;
            }
            next_look_ns = now_ns + precise_poll_ns;
        }
    }
    return !stopped();
}

bool LiveClock::wait_until(std::optional<std::int64_t> due_ns) {
    if (_busy_poll) {
        // Spins on what it watches and on the clock, without the timer.
        while (!stopped() && _take_ready(0) == 0) {
            if (due_ns && core::monotonic_ns() >= *due_ns) {
                break;
            }
        }
        return !stopped();
    }
    if (_precise_lead_ns > 0 && due_ns) {
        return _wait_precisely(*due_ns);
    }
    // The timer fires at the deadline itself, unless the clock is precise: the worst
    // wake-ups, which set the lateness a receiver can see, are this machine's and no lead
    // removes them, while the busy wait costs CPU at every deadline (docs/performance.md).
    // No deadline disarms the timer: only a watched descriptor, wake() or stop() wakes it.
    _sleep_until(due_ns);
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
