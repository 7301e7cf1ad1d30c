#include "common/ListenAddress.h"

#include <arpa/inet.h>

#include <optional>

#include "core/EscapedText.h"
#include "net/AddressResolver.h"

namespace tools {

namespace {

constexpr std::uint32_t loopback = 0x7f000001;

}  // namespace

std::variant<net::Endpoint, std::string> parse_listen(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        return net::parse_endpoint(text, loopback);
    }
    auto parsed = net::parse_host_port(text);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
        return *reason;
    }
    const auto& host_port = std::get<net::HostPort>(parsed);
    if (host_port.address) {
        return net::Endpoint{*host_port.address, host_port.port};
    }
    const std::optional<in_addr> found = net::AddressResolver::system_lookup(host_port.host);
    if (!found) {
        return "host " + core::quoted(host_port.host) + " does not resolve to an IPv4 address";
    }
    return net::Endpoint{ntohl(found->s_addr), host_port.port};
}

std::variant<std::uint32_t, std::string> parse_interface(std::string_view text) {
    if (const std::optional<std::uint32_t> address = net::parse_ipv4(text)) {
        return *address;
    }
    return core::quoted(text) + " is not a numeric IPv4 address";
}

}  // namespace tools
