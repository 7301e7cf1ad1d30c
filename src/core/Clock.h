#pragma once

#include <ctime>

#include <chrono>
#include <cstdint>

namespace core {

// The system's two clocks, read the same way everywhere:
// - the monotonic clock, which only ever moves forward: the window's wave, every schedule,
//   lateness and intervals run on it;
// - the real-time clock, seconds since 1970 UTC, which may be set: the kernel's receive
//   timestamps and the formats that carry a time of day use it.

inline std::int64_t clock_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

inline std::int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }
inline std::int64_t realtime_ns() { return clock_ns(CLOCK_REALTIME); }

// The monotonic clock in seconds, as the window's wave and the senders' schedules read it.
inline double monotonic_seconds() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace core
