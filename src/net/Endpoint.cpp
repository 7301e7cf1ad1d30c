/*
 * Converts between endpoint text, host-order numbers and the system's sockaddr_in. Both parsers
 * split the text at its last colon, leave the port to port_of and the host to parse_ipv4, and
 * return either a value or a reason. They differ in what a host that is no numeric address means:
 * parse_endpoint refuses it, parse_host_port keeps it as a name.
 */
#include "net/Endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>

#include "core/EscapedText.h"

namespace net {

namespace {

constexpr unsigned max_port = 65535;

// The port of "HOST:PORT" text, or why it is none; `text` is the whole, for the reason.
std::variant<std::uint16_t, std::string> port_of(std::string_view port_text,
                                                 std::string_view text) {
    // Five digits at most, so the value cannot exceed 99999 and from_chars below cannot overflow;
    // that is why its result goes unchecked.
    bool digits = !port_text.empty() && port_text.size() <= 5;
    for (const char c : port_text) {
        digits = digits && c >= '0' && c <= '9';
    }
    if (!digits) {
        return "port " + core::quoted(port_text) + " in " + core::quoted(text) +
               " is not a number from 1 to 65535";
    }
    unsigned port = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Catches what passes the digit test but is no usable port, such as "0" or "70000". Leading
    // zeros are accepted: "00080" is port 80.
    if (port < 1 || port > max_port) {
        return "port " + core::quoted(port_text) + " in " + core::quoted(text) +
               " is outside 1-65535";
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace

std::string Endpoint::text() const {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Takes the highest byte first: 0x7f000001 gives 127, 0, 0 and 1, and the last is followed
        // by the colon before the port.
        text += std::to_string((address >> shift) & 0xffU);
        text += shift == 0 ? ':' : '.';
    }
    return text + std::to_string(port);
}

sockaddr_in Endpoint::socket_address() const {
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(port);
    socket_address.sin_addr.s_addr = htonl(address);
    return socket_address;
}

Endpoint Endpoint::of(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    // A NUL would cut the text short and make it read as something else.
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    // Keeps getaddrinfo from looking up names, so a host name fails here at once instead of
    // waiting for a name server.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(text).c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    // Copied out before the list that holds it is freed.
    const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return ntohl(address.s_addr);
}

std::variant<Endpoint, std::string> parse_endpoint(std::string_view text,
                                                   std::optional<std::uint32_t> default_address) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos && !default_address) {
        return core::quoted(text) + " is not HOST:PORT";
    }
    const std::string_view host = colon == std::string_view::npos ? "" : text.substr(0, colon);
    // A colon needs a host before it even when there is a default address: "60001" can use the
    // default, ":60001" is refused.
    if (colon != std::string_view::npos &&
        (host.empty() || host.find(':') != std::string_view::npos)) {
        return core::quoted(text) + " is not HOST:PORT";
    }
    // The port is judged before the address, so text with both wrong is reported for its port.
    auto port = port_of(colon == std::string_view::npos ? text : text.substr(colon + 1), text);
    if (auto* reason = std::get_if<std::string>(&port)) {
        return std::move(*reason);
    }
    const std::optional<std::uint32_t> address =
        colon == std::string_view::npos ? default_address : parse_ipv4(host);
    if (!address) {
        return "address " + core::quoted(host) + " is not a numeric IPv4 address";
    }
    return Endpoint{*address, std::get<std::uint16_t>(port)};
}

HostPort HostPort::of(Endpoint endpoint) {
    std::string text = endpoint.text();
    text.resize(text.rfind(':'));
    return {std::move(text), endpoint.port, endpoint.address};
}

std::string HostPort::text() const { return core::escaped_text(host) + ':' + std::to_string(port); }

std::variant<HostPort, std::string> parse_host_port(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 ||
        text.substr(0, colon).find(':') != std::string_view::npos) {
        return core::quoted(text) + " is not HOST:PORT";
    }
    auto port = port_of(text.substr(colon + 1), text);
    if (auto* reason = std::get_if<std::string>(&port)) {
        return std::move(*reason);
    }
    const std::string_view host = text.substr(0, colon);
    return HostPort{std::string(host), std::get<std::uint16_t>(port), parse_ipv4(host)};
}

}  // namespace net
