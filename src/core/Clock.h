#pragma once

#include <chrono>

// The one clock of the system: the simulator's wave and every sender's schedule run on it.
inline double monotonic_seconds() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
