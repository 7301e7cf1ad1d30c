#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace core {

// How numbers a person writes are read, on the command line and in a path file alike. Each
// reader takes the whole text or nothing.

// A finite decimal such as "-45", "0.5" or "1e3", read to the nearest double. Nothing else:
// no spaces, no "+", no "inf" or "nan", no hexadecimal.
std::optional<double> parse_number(std::string_view text);

// A whole decimal number from `lowest` to `highest`, digits only.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t lowest,
                                          std::uint64_t highest);

// A duration in seconds: a finite number above zero, or a one-line reason.
std::variant<double, std::string> parse_seconds(std::string_view text);

}  // namespace core
