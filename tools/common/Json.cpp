/*
 * Builds JSON values from numbers and writes a value as one line.
 */
#include "common/Json.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "wire/text/NumberText.h"

namespace tools {

Json json_number(double value) {
    return std::isfinite(value) ? Json(value) : Json(wire::text::number_text(value));
}

// 12.34567 is scaled to 12345.67, rounded to 12346 and becomes 12.346.
Json json_rounded(double value) { return json_number(std::round(value * 1000.0) / 1000.0); }

std::string json_line(const Json& json) {
    return json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace tools
