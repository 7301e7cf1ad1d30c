#include "NominalRates.h"

#include <cmath>

namespace tools::monitor {

double drift_ppm(double hertz, Rate nominal) { return (hertz / nominal.per_second() - 1.0) * 1e6; }

std::optional<Rate> match_nominal_rate(double hertz) {
    for (const NominalRate& nominal : nominal_rates) {
        if (std::fabs(drift_ppm(hertz, nominal.rate)) <= nominal_tolerance_ppm) {
            return nominal.rate;
        }
    }
    return std::nullopt;
}

}  // namespace tools::monitor
