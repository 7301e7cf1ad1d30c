/*
 * Looks up a format's properties by enum value or by name, and recognises a datagram's format from
 * its bytes. Lookups by value index format_names directly, which works because a compile-time
 * check holds the rows to the enum's order. Detection tries the OpenTrackIO prefix, then the two
 * FreeD tests, and falls back to text.
 */
#include "wire/Formats.h"

#include <numeric>

#include "core/EscapedText.h"
#include "core/NameTable.h"

namespace wire {

namespace {

constexpr std::string_view opentrackio_identifier = "OTrk";
constexpr unsigned char freed_d1 = 0xD1;
constexpr std::size_t freed_size = 29;
constexpr unsigned freed_sum = 0x40;

// The table's row of `format`: the rows come in the order of the enum.
static_assert([] {
    for (std::size_t i = 0; i < format_names.size(); ++i) {
        if (format_names[i].format != Format(i)) {
            return false;
        }
    }
    return true;
}());
// No bounds check is made, so the value must be one of the enumerators.
const FormatName& row_of(Format format) { return format_names[std::size_t(format)]; }

}  // namespace

std::string_view format_name(Format format) { return row_of(format).name; }

std::uint64_t sequence_modulus(Format format) { return row_of(format).sequence_modulus; }

std::optional<Format> format_named(std::string_view name) {
    if (const auto index = core::find_named(format_names, name, &FormatName::name)) {
        return format_names[*index].format;
    }
    return std::nullopt;
}

std::variant<Format, std::string> parse_format(std::string_view text) {
    if (const std::optional<Format> format = format_named(text)) {
        return *format;
    }
    return core::quoted(text) + " is not " +
           core::names_of(format_names, &FormatName::name, " or ");
}

Format detect_format(std::string_view datagram) {
    if (datagram.starts_with(opentrackio_identifier)) {
        return Format::opentrackio;
    }
    // Where char is signed, the byte 0xD1 reads as -47, and without the cast it would not equal
    // 209.
    if (!datagram.empty() && static_cast<unsigned char>(datagram.front()) == freed_d1) {
        return Format::freed;
    }
    if (datagram.size() == freed_size &&
        std::accumulate(datagram.begin(), datagram.end(), 0u,
                        [](unsigned sum, char c) { return sum + static_cast<unsigned char>(c); }) %
                256 ==
            freed_sum) {
        return Format::freed;
    }
    return Format::text;
}

bool claims_a_format(std::string_view datagram) {
    constexpr std::string_view text_family = "DMC";
    // The prefix needs its own test, because detect_format() answers text both for a text message
    // and for bytes it does not recognise.
    return datagram.starts_with(text_family) || detect_format(datagram) != Format::text;
}

}  // namespace wire
