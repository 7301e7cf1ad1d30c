#include "MonitorOptions.h"

#include <array>

#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace tools::monitor {

namespace {

constexpr std::uint32_t loopback = 0x7f000001;
constexpr std::uint16_t default_port = 60001;

// "auto", or a format every datagram is read in.
std::variant<std::optional<wire::Format>, std::string> parse_forced_format(std::string_view text) {
    if (text == "auto") {
        return std::optional<wire::Format>();
    }
    if (const std::optional<wire::Format> format = wire::format_named(text)) {
        return format;
    }
    return quoted(text) + " is not auto, text, freed or opentrackio";
}

// "auto", or the version every OpenTrackIO sample is read as.
std::variant<std::optional<wire::opentrackio::ProtocolVersion>, std::string> parse_forced_version(
    std::string_view text) {
    if (text == "auto") {
        return std::optional<wire::opentrackio::ProtocolVersion>();
    }
    auto version = wire::opentrackio::parse_protocol_version(text);
    if (auto* parsed = std::get_if<wire::opentrackio::ProtocolVersion>(&version)) {
        return std::optional(*parsed);
    }
    return quoted(text) + " is not auto, 1.0.1 or 1.0.0";
}

std::variant<std::uint32_t, std::string> parse_interface(std::string_view text) {
    if (const std::optional<std::uint32_t> address = net::parse_ipv4(text)) {
        return *address;
    }
    return quoted(text) + " is not a numeric IPv4 address";
}

}  // namespace

std::span<const Option* const> monitor_option_table() {
    static constexpr std::array<const Option*, 7> table{
        &option::listen,           &option::duration, &option::json,     &option::format,
        &option::protocol_version, &option::record,   &option::interface};
    return table;
}

std::variant<MonitorOptions, std::string> read_monitor_options(const CommandLine& line) {
    if (const auto stray = line.positional(); !stray.empty()) {
        return "unexpected argument " + quoted(stray.front());
    }
    MonitorOptions options;
    for (const std::string& text : line.values(option::listen)) {
        auto endpoint = net::parse_endpoint(text, loopback);
        if (auto* reason = std::get_if<std::string>(&endpoint)) {
            return CommandLine::refusal(option::listen, *reason);
        }
        options.listen.push_back(std::get<net::Endpoint>(endpoint));
    }
    if (options.listen.empty()) {
        options.listen.push_back({loopback, default_port});
    }
    for (auto refused :
         {line.read(option::duration, options.duration, parse_seconds),
          line.read(option::interface, options.interface, parse_interface),
          line.read(option::format, options.format, parse_forced_format),
          line.read(option::protocol_version, options.protocol_version, parse_forced_version)}) {
        if (refused) {
            return *refused;
        }
    }
    options.json = line.is_set(option::json);
    if (line.is_set(option::record)) {
        options.record = line.value(option::record);
    }
    return options;
}

}  // namespace tools::monitor
