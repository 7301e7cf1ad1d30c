#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/NumberInput.h"

namespace tools {

// Values the command-line tools take, each read strictly: a parse either takes the whole
// text or gives a one-line reason.

struct Endpoint {
    std::string host;
    int port = 0;

    // "HOST:PORT", the host escaped for the terminal.
    std::string text() const;
};

// "HOST:PORT" with a port from 1 to 65535. With a `default_host`, "PORT" alone is taken
// as `default_host`:PORT. The host may not contain a colon (IPv4 only).
std::variant<Endpoint, std::string> parse_endpoint(std::string_view text,
                                                   std::string_view default_host = {});

// A duration in seconds: a finite number above zero.
std::variant<double, std::string> parse_seconds(std::string_view text);

// A whole decimal number from `lowest` to `highest`, digits only.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t lowest,
                                          std::uint64_t highest);

}  // namespace tools
