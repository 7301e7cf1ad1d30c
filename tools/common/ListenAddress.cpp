/*
 * Reads the addresses a tool listens on. Text goes through the net parsers first, and a host name
 * that is not numeric is then looked up, which can block. parse_listens() compares the results,
 * not the spellings.
 */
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
    // The lookup gives the address in network byte order, while an Endpoint holds it in host
    // order.
    return net::Endpoint{ntohl(found->s_addr), host_port.port};
}

std::variant<std::vector<net::Endpoint>, std::string> parse_listens(
    const std::vector<std::string>& texts) {
    std::vector<net::Endpoint> endpoints;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto endpoint = parse_listen(texts[i]);
        if (auto* reason = std::get_if<std::string>(&endpoint)) {
            return std::move(*reason);
        }
        const net::Endpoint& found = std::get<net::Endpoint>(endpoint);
        for (std::size_t j = 0; j < endpoints.size(); ++j) {
            // Each earlier text added exactly one endpoint, so `j` indexes `texts` as well.
            if (endpoints[j] == found) {
                // Texts that differ are both quoted with the endpoint they share, since the clash
                // would not show from the spellings.
                return texts[j] == texts[i]
                           ? core::quoted(texts[i]) + " given twice"
                           : core::quoted(texts[j]) + " and " + core::quoted(texts[i]) + " are " +
                                 found.text() + ", given twice";
            }
        }
        endpoints.push_back(found);
    }
    return endpoints;
}

std::variant<std::uint32_t, std::string> parse_interface(std::string_view text) {
    // Host names are not looked up here.
    if (const std::optional<std::uint32_t> address = net::parse_ipv4(text)) {
        return *address;
    }
    return core::quoted(text) + " is not a numeric IPv4 address";
}

}  // namespace tools
