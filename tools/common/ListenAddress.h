#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/Endpoint.h"

// Where a tool listens, as an operator writes it on the command line: the monitor's and the
// relay's --listen and --interface.
namespace tools {

// "PORT" on the loopback address, "ADDR:PORT", or "HOST:PORT" with the host name looked up
// now, once: a listening socket is bound once, so a later answer would change nothing. Or a
// one-line reason.
std::variant<net::Endpoint, std::string> parse_listen(std::string_view text);

// Every --listen as parse_listen() reads it, in order; or a one-line reason, among them that
// two name the same address and port, however spelt ("47001" and "127.0.0.1:47001"): a port
// is listened to once.
std::variant<std::vector<net::Endpoint>, std::string> parse_listens(
    const std::vector<std::string>& texts);

// The numeric IPv4 address of the interface multicast groups are joined on, or a one-line
// reason.
std::variant<std::uint32_t, std::string> parse_interface(std::string_view text);

}  // namespace tools
