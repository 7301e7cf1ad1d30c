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

// What a number on the command line measures, and so which units may follow it.
enum class Quantity {
    plain,         // a number alone
    percent,       // "5" or "5%"
    milliseconds,  // a duration, bare in milliseconds: "20", "20ms", "1.5s", "500us"
    seconds,       // a duration, bare in seconds: "30", "30s", "2min", "250ms"
};

// `text` as a number of `quantity`: parse_number's decimal, then a unit the quantity takes
// right after it (percent: "%"; a duration: "us", "ms", "s", "min" or "h"), given in the
// quantity's bare unit: parse_quantity("1.5s", Quantity::milliseconds) is 1500. Any sign and
// size, as long as it is finite: the caller holds it to its bounds. Nothing else is taken: no
// space before the unit, no unit of another quantity.
std::optional<double> parse_quantity(std::string_view text, Quantity quantity);

// How help writes what a quantity takes: "" for plain, "5 or 5%", "20, 20ms, 1.5s or 500us",
// "30, 30s, 2min or 250ms".
std::string_view quantity_examples(Quantity quantity);

// A duration in seconds: a finite number above zero, bare or with a unit (parse_quantity's
// Quantity::seconds), or a one-line reason.
std::variant<double, std::string> parse_seconds(std::string_view text);

}  // namespace core
