#pragma once

#include <optional>
#include <span>
#include <string_view>

// The known name a mistyped one was most likely meant to be, for a refusal that helps.
namespace tools {

// The entry of `known` fewest edits (a letter added, dropped, changed, or two neighbours
// swapped) away from `typed`, if it is near enough to be a slip rather than another word:
// at most two edits, and fewer than half of `typed`'s letters. The first of equally near
// ones wins; none is near: empty.
std::optional<std::string_view> nearest_name(std::string_view typed,
                                             std::span<const std::string_view> known);

}  // namespace tools
