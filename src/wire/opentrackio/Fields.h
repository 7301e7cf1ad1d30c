#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

// Every field an OpenTrackIO sample may carry, as a tree from the document's root, each with
// its domain: what the decoder checks a sample against and what the sender draws samples
// from. Constant data, shared by any thread.
namespace wire::opentrackio {

enum class FieldKind : std::uint8_t {
    object,   // `members` are its fields
    list,     // an array of `members.front()`, `lo` to `hi` items
    number,   // finite, `lo` to `hi` (above `lo` when `above_lo`)
    whole,    // an integer from `lo` to `hi`
    boolean,  //
    text,     // a string of 1-1023 characters
    choice,   // one of `choices`
    urn,      // "urn:uuid:" and a lower-case UUID
    mac,      // six bytes in lower-case hexadecimal, split by ':' or by '-'
};

inline constexpr double unbounded = std::numeric_limits<double>::infinity();
inline constexpr std::size_t longest_text = 1023;  // characters

struct Field {
    std::string_view key;  // "" for a list's items
    FieldKind kind = FieldKind::object;
    bool required = false;  // whenever its parent is there
    double lo = -unbounded;
    double hi = unbounded;
    bool above_lo = false;
    bool needs_member = false;  // an object that must hold at least one of its members
    std::span<const Field> members{};
    std::span<const std::string_view> choices{};

    // The member named `name`, or null.
    const Field* member(std::string_view name) const;
};

// The document itself: an object whose members are the sample's top-level fields.
const Field& sample_field();

}  // namespace wire::opentrackio
