/*
 * Sums up a column's values as a lowest and a highest point, one value at a time or by merging in
 * a later column; a NaN time marks a point not yet set.
 */
#include "TimeColumns.h"

namespace tools::monitor::report {

void MinMaxCell::add(double seconds, double value) {
    const auto narrowed = float(value);
    if (!std::isfinite(narrowed)) {
        return;
    }
    count += count < UINT32_MAX ? 1 : 0;
    const auto time = float(seconds);
    if (empty() || narrowed < low) {
        low_time = time;
        low = narrowed;
    }
    // Tests high_time itself: the branch above has already set low_time, so empty() is false here
    // even for the first value.
    if (std::isnan(high_time) || narrowed > high) {
        high_time = time;
        high = narrowed;
    }
}

void MinMaxCell::merge(const MinMaxCell& later) {
    if (later.empty()) {
        return;
    }
    count = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(count) + later.count, UINT32_MAX));
    // On a tie the earlier point stays, as add() keeps the first of equal values.
    if (empty() || later.low < low) {
        low_time = later.low_time;
        low = later.low;
    }
    if (std::isnan(high_time) || later.high > high) {
        high_time = later.high_time;
        high = later.high;
    }
}

}  // namespace tools::monitor::report
