#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

// How a number a person writes is read, on the command line and in a path file alike: a
// finite decimal such as "-45", "0.5" or "1e3" that takes the whole text, read to the
// nearest double. Nothing else: no spaces, no "+", no "inf" or "nan", no hexadecimal.
inline std::optional<double> parse_number(std::string_view text) {
    double value = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}
