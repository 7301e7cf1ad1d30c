#include "NominalRates.h"

#include <cmath>

namespace tools::monitor {

double drift_ppm(double hertz, const NominalRate& nominal) {
    return (hertz / nominal.hertz() - 1.0) * 1e6;
}

std::optional<NominalRate> match_nominal_rate(double hertz) {
    for (const NominalRate& nominal : nominal_rates) {
        if (std::fabs(drift_ppm(hertz, nominal)) <= nominal_tolerance_ppm) {
            return nominal;
        }
    }
    return std::nullopt;
}

}  // namespace tools::monitor
