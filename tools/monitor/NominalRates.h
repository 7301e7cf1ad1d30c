#pragma once

#include <optional>

#include "core/Rate.h"

namespace tools::monitor {

// How far a measured rate may lie from a nominal one and still be it. Neighbours in the
// table are at least 1000 ppm apart, so a rate is never within the tolerance of two; the
// rest leaves room for the receiving clock's own error and the timing noise of a run.
inline constexpr double nominal_tolerance_ppm = 300.0;

// How far `hertz` runs from `nominal`, in ppm: (hertz / nominal - 1) * 10^6.
double drift_ppm(double hertz, core::Rate nominal);

// The nominal rate that `hertz` is within the tolerance of, if any.
std::optional<core::Rate> match_nominal_rate(double hertz);

}  // namespace tools::monitor
