#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The wire formats this system speaks, by name, and which of them a datagram is in.
namespace wire {

enum class Format { text, freed, opentrackio };

struct FormatName {
    Format format;
    std::string_view name;  // as options, reports and records give it
    // Where the format's sequence numbers wrap to 0: 0 when they never do (the text format's
    // counter only grows) or the format carries none (FreeD).
    std::uint64_t sequence_modulus;
};

inline constexpr std::array<FormatName, 3> format_names{{
    {Format::text, "text", 0},
    {Format::freed, "freed", 0},
    {Format::opentrackio, "opentrackio", std::uint64_t{1} << 32},  // timing.sequenceNumber
}};

std::string_view format_name(Format format);
std::uint64_t sequence_modulus(Format format);
std::optional<Format> format_named(std::string_view name);

// A format by its name, or a one-line reason that lists the names.
std::variant<Format, std::string> parse_format(std::string_view text);

// The format a datagram is in, by its first bytes and its length: "OTrk" begins an
// OpenTrackIO packet; 0xD1 a FreeD message, and so do 29 bytes that sum to 0x40 modulo 256,
// as every FreeD message of any type does; anything else is taken as the text format, whose
// decoder then names what is wrong with it.
Format detect_format(std::string_view datagram);

// Whether a datagram begins as one of the formats does: "OTrk" (OpenTrackIO), FreeD as
// detect_format() finds it, or "DMC" (the text format's prefix, of any version). One that does
// not (a DNS query sent to the port, say) is none of this system's, rather than a malformed one.
bool claims_a_format(std::string_view datagram);

}  // namespace wire
