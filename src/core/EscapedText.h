#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Bytes from the network made safe for a terminal or a log: printable ASCII stays as it is,
// a backslash and a double quote get a backslash, everything else (control characters,
// DEL, anything above 0x7f) becomes \n, \t, \r, or \xNN. Text beyond `max_bytes` input
// bytes is cut and marked with "...".
std::string escaped_text(std::string_view bytes, std::size_t max_bytes = 48);

// The escaped text in double quotes, as one-line reasons quote what they refuse.
std::string quoted(std::string_view bytes);

}  // namespace core
