/*
 * Reads endpoints, durations and whole numbers from option text. parse_endpoint splits off the
 * host, then checks the port's form before its range, so each failure gets its own reason.
 * whole_number gives no reason, only an empty result, which leaves the wording to its caller.
 */
#include "common/OptionValues.h"

#include <charconv>
#include <system_error>

#include "core/EscapedText.h"

namespace tools {

namespace {

constexpr int max_port = 65535;

}  // namespace

std::string Endpoint::text() const { return escaped_text(host) + ':' + std::to_string(port); }

std::variant<Endpoint, std::string> parse_endpoint(std::string_view text,
                                                   std::string_view default_host) {
    // The last colon splits the text, and a colon left in the host is then refused: "::1:80" gives
    // the host "::1" and fails.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos && default_host.empty()) {
        return quoted(text) + " is not HOST:PORT";
    }
    Endpoint endpoint;
    std::string_view port_text = text;
    if (colon == std::string_view::npos) {
        endpoint.host = default_host;
    } else {
        endpoint.host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        if (endpoint.host.empty() || endpoint.host.find(':') != std::string::npos) {
            return quoted(text) + " is not HOST:PORT";
        }
    }
    // At most five digits means at most 99999, which fits an int, so the conversion below cannot
    // overflow and its result is not checked. "0" and "70000" pass here and fail on the range.
    bool digits = !port_text.empty() && port_text.size() <= 5;
    for (const char c : port_text) {
        digits = digits && c >= '0' && c <= '9';
    }
    if (!digits) {
        return "port " + quoted(port_text) + " in " + quoted(text) +
               " is not a number from 1 to 65535";
    }
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), endpoint.port);
    if (endpoint.port < 1 || endpoint.port > max_port) {
        return "port " + quoted(port_text) + " in " + quoted(text) + " is outside 1-65535";
    }
    return endpoint;
}

std::variant<double, std::string> parse_seconds(std::string_view text) {
    const std::optional<double> seconds = parse_number(text);
    if (!seconds || *seconds <= 0.0) {
        return "duration " + quoted(text) + " is not a number of seconds above zero";
    }
    return *seconds;
}

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t lowest,
                                          std::uint64_t highest) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Larger 20-digit numbers are
    // caught by from_chars as out of range. Leading zeros count towards the limit.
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

}  // namespace tools
