#pragma once

#include <netinet/in.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Where a datagram goes or comes from, as the system's own numbers (`Endpoint`) or as an
// operator writes it (`HostPort`). Each is parsed once where the text comes in; the
// parsers give the value or a one-line reason in printable ASCII.
namespace net {

// An IPv4 address and a UDP port, both in host byte order: 127.0.0.1:60001 is
// {0x7f000001, 60001}.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    // "ADDR:PORT", as reports and records name it: "127.0.0.1:60001".
    std::string text() const;
    bool is_multicast() const { return (address >> 28) == 0xe; }

    sockaddr_in socket_address() const;
    static Endpoint of(const sockaddr_in& address);

    // clang-tidy 14 takes the 0 that a defaulted <=> compares with for a null pointer.
    auto operator<=>(const Endpoint&) const = default;  // NOLINT(modernize-use-nullptr)
};

// A numeric IPv4 address, as the system reads one ("127.0.0.1", also "127.1"); empty for
// anything else, host names included.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

// "ADDR:PORT", ADDR a numeric IPv4 address and PORT 1 to 65535; with a `default_address`,
// "PORT" alone is that address and PORT.
std::variant<Endpoint, std::string> parse_endpoint(
    std::string_view text, std::optional<std::uint32_t> default_address = std::nullopt);

// A destination as an operator writes it: a host, which is a numeric IPv4 address or a name
// to be looked up when it is used, and a port.
struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::uint32_t> address;  // the host as a numeric IPv4 address, if it is one

    static HostPort of(Endpoint endpoint);

    // "HOST:PORT", the host escaped for a terminal.
    std::string text() const;

    bool operator==(const HostPort&) const = default;
};

// "HOST:PORT" with a port from 1 to 65535; the host may not be empty or hold a colon (IPv4
// only).
std::variant<HostPort, std::string> parse_host_port(std::string_view text);

}  // namespace net
