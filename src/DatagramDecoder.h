#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TrackingFrame.h"

// The strict reading of the two datagrams of Datagram.h: it accepts exactly the bytes the
// encoder can produce and names what is wrong with anything else.
namespace datagram {

struct ConstantsMessage {
    double chip_size_x;
    double chip_size_y;
};

struct ParametersMessage {
    std::array<double, channel_count> values;  // in the order of `channels`
    std::uint64_t counter;
};

enum class Malformation {
    bad_prefix,        // does not begin with "DMC01" and NUL
    missing_nul,       // no NUL ends the message
    trailing_bytes,    // bytes after the NUL that ends the message
    unknown_type,      // the first item is neither "CA" nor "PA"
    bad_separator,     // an empty item: a leading, trailing or doubled space
    wrong_item_count,  // too few or too many items for the type
    wrong_fixed_item,  // an item that never changes holds something else
    bad_number,        // not the shortest round-trip text of a double
    bad_counter,       // a sign, a leading zero, a non-digit, or more than 64 bits
};

inline constexpr std::size_t malformation_count = 9;

struct DecodeError {
    Malformation kind;
    // What is wrong, in printable ASCII only: bytes quoted from the datagram are escaped.
    std::string detail;
};

using Decoded = std::variant<ConstantsMessage, ParametersMessage, DecodeError>;

Decoded decode(std::string_view datagram);

// The kind's stable name, as written in reports: "bad_prefix", "missing_nul", ...
std::string_view malformation_name(Malformation kind);

// The items of a message (between the prefix and the final NUL), split at each space.
std::vector<std::string_view> split_items(std::string_view message);

}  // namespace datagram
