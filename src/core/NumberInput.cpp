/*
 * Converts whole texts to numbers, refusing any that leave characters unread. Quantities strip a
 * unit suffix, pass the rest to the plain decimal reader and scale the result, and durations in
 * seconds build on that with a lower bound.
 */
#include "core/NumberInput.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/EscapedText.h"

namespace core {

std::optional<double> parse_number(std::string_view text) {
    double value = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "0x10", where reading stops after the 0. The finite check is needed
    // because from_chars itself accepts "inf" and "nan".
    if (text.empty() || status != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t lowest,
                                          std::uint64_t highest) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros count towards
    // this limit too.
    constexpr std::size_t most_digits = 20;
    if (text.empty() || text.size() > most_digits ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A 20-digit number can still be too large for 64 bits; from_chars then reports an error
    // instead of wrapping.
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        return std::nullopt;
    }
    return value;
}

namespace {

struct Unit {
    std::string_view suffix;
    double seconds;  // a duration's unit in seconds
};

// The units of a duration, in seconds; "s" last, since "us" and "ms" end with it too.
constexpr std::array<Unit, 5> duration_units{{
    {"us", 1e-6},
    {"ms", 1e-3},
    {"min", 60.0},
    {"h", 3600.0},
    {"s", 1.0},
}};

}  // namespace

std::optional<double> parse_quantity(std::string_view text, Quantity quantity) {
    if (quantity == Quantity::plain) {
        return parse_number(text);
    }
    if (quantity == Quantity::percent) {
        // A lone "%" leaves an empty text, which parse_number refuses.
        return parse_number(text.ends_with('%') ? text.substr(0, text.size() - 1) : text);
    }
    // Units are tabled in seconds, so dividing by this gives the quantity's own unit: "500us" as
    // milliseconds is 500 · 1e-6 / 1e-3 = 0.5.
    const double bare_unit = quantity == Quantity::milliseconds ? 1e-3 : 1.0;
    for (const Unit& unit : duration_units) {
        if (text.ends_with(unit.suffix)) {
            const std::optional<double> number =
                parse_number(text.substr(0, text.size() - unit.suffix.size()));
            // The first suffix that matches decides. Going on to "s" could not help, as "ms" would
            // leave an "m" behind.
            if (!number) {
                return std::nullopt;
            }
            const double value = *number * unit.seconds / bare_unit;
            // A finite number may overflow once scaled: "1e308h" becomes infinite in seconds.
            return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
        }
    }
    return parse_number(text);
}

std::string_view quantity_examples(Quantity quantity) {
    switch (quantity) {
        case Quantity::plain:
            return "";
        case Quantity::percent:
            return "5 or 5%";
        case Quantity::milliseconds:
            return "20, 20ms, 1.5s or 500us";
        case Quantity::seconds:
            return "30, 30s, 2min or 250ms";
    }
    return "";
}

std::variant<double, std::string> parse_seconds(std::string_view text) {
    const std::optional<double> seconds = parse_quantity(text, Quantity::seconds);
    // The sign is checked here because parse_quantity lets zero and negative numbers through.
    if (!seconds || *seconds <= 0.0) {
        return "duration " + quoted(text) + " is not a number of seconds above zero";
    }
    return *seconds;
}

}  // namespace core
