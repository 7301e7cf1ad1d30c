#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tools::send {

// The sourceIds that --source-id gives `cameras` cameras, camera 1's first, or a one-line
// reason. It takes one of:
// - as many urn:uuid identifiers as there are cameras, comma-separated, each different;
// - a prefix: a urn:uuid of a random (version 4) UUID cut short in its last group, at least
//   "urn:uuid:xxxxxxxx-xxxx-4xxx-Yxxx-" with Y one of 8, 9, a, b. Camera k's identifier is
//   the prefix followed by k in lower-case hexadecimal, zero-padded to the group's 12 digits,
//   so every one is a version 4 UUID and differs from the others. The digits left must hold
//   the number of the last camera.
std::variant<std::vector<std::string>, std::string> read_source_ids(std::string_view text,
                                                                    std::size_t cameras);

}  // namespace tools::send
