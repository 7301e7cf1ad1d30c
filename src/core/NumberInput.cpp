#include "core/NumberInput.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/EscapedText.h"

namespace core {

std::optional<double> parse_number(std::string_view text) {
    double value = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t lowest,
                                          std::uint64_t highest) {
    constexpr std::size_t most_digits = 20;
    if (text.empty() || text.size() > most_digits ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        return std::nullopt;
    }
    return value;
}

std::variant<double, std::string> parse_seconds(std::string_view text) {
    const std::optional<double> seconds = parse_number(text);
    if (!seconds || *seconds <= 0.0) {
        return "duration " + quoted(text) + " is not a number of seconds above zero";
    }
    return *seconds;
}

}  // namespace core
