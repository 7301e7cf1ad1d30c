/*
 * Compares measured rates with nominal ones in ppm: 50.01 Hz against 50 is 200 ppm fast, within
 * the 300 that match_nominal_rate accepts.
 */
#include "NominalRates.h"

#include <cmath>

namespace tools::monitor {

double drift_ppm(double hertz, core::Rate nominal) {
    return (hertz / nominal.per_second() - 1.0) * 1e6;
}

std::optional<core::Rate> match_nominal_rate(double hertz) {
    for (const core::NominalRate& nominal : core::nominal_rates) {
        if (std::fabs(drift_ppm(hertz, nominal.rate)) <= nominal_tolerance_ppm) {
            return nominal.rate;
        }
    }
    return std::nullopt;
}

}  // namespace tools::monitor
