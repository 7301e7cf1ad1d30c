#include "BusyPoll.h"

#include <cstdint>

#include "core/Clock.h"

namespace tools::relay {

namespace {

// Long enough that the event loop's own pass costs little beside it, short enough for the
// timers of the faults (a millisecond's precision) and a prompt stop.
constexpr std::int64_t spin_ns = 1'000'000;

}  // namespace

BusyPoll::BusyPoll(std::function<void()> read_waiting, QObject* parent)
    : QObject(parent), _read_waiting(std::move(read_waiting)) {
    connect(&_timer, &QTimer::timeout, this, &BusyPoll::_spin);
    _timer.start(0);
}

void BusyPoll::_spin() {
    const std::int64_t until_ns = monotonic_ns() + spin_ns;
    do {
        _read_waiting();
    } while (monotonic_ns() < until_ns);
}

}  // namespace tools::relay
