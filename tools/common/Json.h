#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tools {

// The tools' JSON output, built with nlohmann's ordered JSON so that members come in the
// order they were added and whole numbers up to 2^64 - 1 stay exact. Only the names are
// declared here; a file that builds JSON includes <nlohmann/json.hpp> itself, so that the
// library's weight falls on those files alone.
using Json = nlohmann::ordered_json;

// A number as it is; one that JSON cannot hold (nan, inf, -inf) as the string "nan", "inf"
// or "-inf".
Json json_number(double value);

// A measured figure, rounded to three decimals: more say nothing of a measurement.
Json json_rounded(double value);

// One line of ASCII, whatever bytes the strings hold: every character outside printable
// ASCII is escaped, and bytes that are not UTF-8 become U+FFFD.
std::string json_line(const Json& json);

}  // namespace tools
