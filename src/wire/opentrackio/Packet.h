#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/NameTable.h"
#include "wire/Observation.h"

// OpenTrackIO's datagrams: a 16-byte header, all big-endian, before one segment of a sample's
// payload (a JSON or CBOR object). Bytes 0-3 "OTrk"; 4 reserved, 0; 5 the encoding; 6-7 the
// sequence number, one per sample; 8-11 the segment's byte offset in the payload; 12-13 the
// last-segment flag (bit 15) and the segment's length (bits 0-14); 14-15 a Fletcher-16 sum
// over bytes 0-13 and the segment. Pure functions, callable from any thread.
namespace wire::opentrackio {

// Every reason a datagram, a segment or a sample is refused, as reports name them.
inline constexpr std::array<std::string_view, 8> fault_reasons{
    "bad_identifier",       // does not begin with "OTrk"
    "bad_checksum",         // neither version's sum, or not the sum of the version read as
    "checksum_1_0_0",       // read as 1.0.1, but summed as 1.0.0 did (modulus 255)
    "bad_length",           // shorter than the header, or the length field is not the rest
    "unknown_encoding",     // encoding byte neither 0x01 (JSON) nor 0x02 (CBOR)
    "bad_payload",          // not JSON or CBOR, not an object, or a field of the wrong type
    "field_out_of_domain",  // a field this program reads lies outside the values it may take
    "incomplete_sample",    // a sample some of whose segments never came
};

// Names a reason of `fault_reasons`; an unknown name does not compile.
consteval std::string_view fault_reason(std::string_view name) {
    return core::entry_named(fault_reasons, name);
}

enum class Encoding : std::uint8_t {
    json = 0x01,
    cbor = 0x02,
};

// The two versions differ on the wire only in the checksum's modulus, the first sequence
// number, the multicast groups and the version a sample names.
enum class ProtocolVersion {
    v1_0_1,
    v1_0_0,
};

inline constexpr std::size_t header_size = 16;
inline constexpr std::size_t max_segment_payload = 1484;  // bytes after the header
inline constexpr std::uint16_t default_port = 55555;
inline constexpr std::uint32_t lowest_source_number = 1;
inline constexpr std::uint32_t highest_source_number = 200;

// Every encoding and version, in the order options list them.
inline constexpr std::array encodings{Encoding::json, Encoding::cbor};
inline constexpr std::array protocol_versions{ProtocolVersion::v1_0_1, ProtocolVersion::v1_0_0};

// "json" or "cbor", "1.0.1" or "1.0.0", as options name them; or a one-line reason.
std::variant<Encoding, std::string> parse_encoding(std::string_view text);
std::variant<ProtocolVersion, std::string> parse_protocol_version(std::string_view text);

std::string_view encoding_name(Encoding encoding);             // "json" or "cbor"
std::string_view version_name(ProtocolVersion version);        // "1.0.1" or "1.0.0"
unsigned checksum_modulus(ProtocolVersion version);            // 256, or 255 for 1.0.0
std::uint16_t first_sequence_number(ProtocolVersion version);  // 0, or 1 for 1.0.0
std::array<int, 3> version_numbers(ProtocolVersion version);   // {1, 0, 1} or {1, 0, 0}

// The group a source sends to, an IPv4 address in host byte order: 239.135.1.N (1.0.0:
// 235.135.1.N); empty for a source number outside 1-200.
std::optional<std::uint32_t> multicast_group(std::uint32_t source_number, ProtocolVersion version);

// Fletcher-16 of `bytes`: each byte is added to sum1, then sum1 to sum2, both modulo
// `modulus`; the result is (sum2 << 8) | sum1.
std::uint16_t fletcher16(std::string_view bytes, unsigned modulus);

// The checksum a datagram should carry: Fletcher-16 over bytes 0-13 and everything after the
// header. A datagram shorter than the header gives the sum of the bytes it has before 14.
std::uint16_t packet_checksum(std::string_view datagram, unsigned modulus);

// The datagrams of one sample: `payload` cut into segments of at most `segment_size` bytes
// (an empty payload is one empty segment), each with its header. `segment_size` must be 1 to
// `max_segment_payload` and the payload shorter than 4 GiB.
std::vector<std::string> packets(std::string_view payload, Encoding encoding,
                                 std::uint16_t sequence,
                                 std::size_t segment_size = max_segment_payload,
                                 ProtocolVersion version = ProtocolVersion::v1_0_1);

// The versions whose sum a checksum is, or every checksum of a sample's datagrams: both when
// the sums agree (and by default, when there is no checksum to go by), neither when a
// sample's datagrams were summed under different moduli.
struct SummedAs {
    bool v1_0_1 = true;
    bool v1_0_0 = true;

    bool holds(ProtocolVersion version) const {
        return version == ProtocolVersion::v1_0_0 ? v1_0_0 : v1_0_1;
    }
    SummedAs operator&(SummedAs other) const {
        return {v1_0_1 && other.v1_0_1, v1_0_0 && other.v1_0_0};
    }
};

struct Header {
    Encoding encoding;
    std::uint16_t sequence;
    std::uint32_t segment_offset;
    bool last_segment;
    std::uint16_t payload_length;  // equal to the bytes after the header
    SummedAs summed_as;
};

// The header of a datagram of either version, checked in this order: identifier, size, length
// field, checksum (`bad_checksum` unless it is the sum of 1.0.1 or of 1.0.0), encoding. Which
// of the two sums it must be depends on the version its sample is read as, which only the
// payload may tell: see `decode_payload`. The reserved byte is not looked at. The payload is
// `datagram.substr(header_size)`.
std::variant<Header, wire::Fault> read_header(std::string_view datagram);

// A datagram's place among its sample's datagrams, from 0, as the sender numbers them: its
// offset over the length of the sample's full segments. A segment that is not the last is
// full, so that length is its own; the last one may be shorter and takes `full_length`, the
// length its sender's other segments have, where known (else its own, and a last segment at
// offset 0 is place 0).
std::size_t segment_place(const Header& header, std::size_t full_length = 0);

}  // namespace wire::opentrackio
