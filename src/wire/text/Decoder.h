#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "wire/Observation.h"

// The strict reading of the text format's two datagrams: it accepts exactly the bytes the
// encoder can produce and names what is wrong with anything else. A parameters message is
// a sample with its counter as the sequence; a constants message gives the chip size.
namespace wire::text {

// The reasons a datagram is refused, as reports name them.
inline constexpr std::array<std::string_view, 9> fault_reasons{
    "bad_prefix",        // does not begin with "DMC01" and NUL
    "missing_nul",       // no NUL ends the message
    "trailing_bytes",    // bytes after the NUL that ends the message
    "unknown_type",      // the first item is neither "CA" nor "PA"
    "bad_separator",     // an empty item: a leading, trailing or doubled space
    "wrong_item_count",  // too few or too many items for the type
    "wrong_fixed_item",  // an item that never changes holds something else
    "bad_number",        // not the shortest round-trip text of a double
    "bad_counter",       // a sign, a leading zero, a non-digit, or more than 64 bits
};

wire::Decoded decode(std::string_view datagram);

// The items of a message (between the prefix and the final NUL), split at each space.
std::vector<std::string_view> split_items(std::string_view message);

}  // namespace wire::text
