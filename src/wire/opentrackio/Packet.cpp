/*
 * Cuts one sample's payload into checksummed datagrams and reads their headers back. `packets` and
 * `read_header` mirror each other: both use the same identifier, length mask, flag and
 * `packet_checksum`, so a change of layout has to be made on both sides. The header does not name
 * the protocol version, which shows only in the checksum's modulus; the sender therefore sums
 * under one modulus, while the reader tries both and reports which fit. The smaller functions turn
 * encodings and versions into names and numbers.
 */
#include "wire/opentrackio/Packet.h"

#include <algorithm>

#include "core/BigEndian.h"
#include "core/EscapedText.h"

namespace wire::opentrackio {

namespace {

constexpr std::string_view identifier = "OTrk";
// Stops short of the checksum field itself, so the sum comes out the same whether bytes 14-15 are
// still zero, as when sending, or filled, as when receiving.
constexpr std::size_t checksummed_header = 14;  // bytes 0-13
constexpr std::uint16_t last_segment_flag = 0x8000;
constexpr std::uint16_t length_mask = 0x7fff;

// Keeps its two sums between calls of `add`, so that ranges which do not touch, such as the
// header's start and the segment, are summed as if they were one.
class Fletcher16 {
public:
    explicit Fletcher16(unsigned modulus) : _modulus(modulus) {}

    void add(std::string_view bytes) {
        for (const char c : bytes) {
            // The cast matters where char is signed: byte 0xff would otherwise be added as -1,
            // which gives another sum modulo 255.
            _sum1 = (_sum1 + static_cast<unsigned char>(c)) % _modulus;
            _sum2 = (_sum2 + _sum1) % _modulus;
        }
    }
    // Both sums stay below the modulus, at most 256, so each fits its byte. For "ab" modulo 256,
    // sum1 goes 97, 195 and sum2 goes 97, 36, which gives 0x24c3; modulo 255 sum2 ends at 37,
    // which gives 0x25c3.
    std::uint16_t value() const { return std::uint16_t((_sum2 << 8) | _sum1); }

private:
    unsigned _modulus;
    unsigned _sum1 = 0;
    unsigned _sum2 = 0;
};

// Takes four bits at a time from the top and keeps leading zeros, so 2623 becomes 0x0a3f.
std::string hex16(std::uint16_t value) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        text += digits[(value >> shift) & 0xf];
    }
    return text;
}

}  // namespace

// Compares with the names `encoding_name` gives, exactly and with case, so "JSON" is refused.
std::variant<Encoding, std::string> parse_encoding(std::string_view text) {
    for (const Encoding encoding : encodings) {
        if (text == encoding_name(encoding)) {
            return encoding;
        }
    }
    return core::quoted(text) + " is not json or cbor";
}

std::string_view encoding_name(Encoding encoding) {
    return encoding == Encoding::cbor ? "cbor" : "json";
}

std::variant<ProtocolVersion, std::string> parse_protocol_version(std::string_view text) {
    for (const ProtocolVersion version : protocol_versions) {
        if (text == version_name(version)) {
            return version;
        }
    }
    return core::quoted(text) + " is not 1.0.1 or 1.0.0";
}

std::string_view version_name(ProtocolVersion version) {
    return version == ProtocolVersion::v1_0_0 ? "1.0.0" : "1.0.1";
}

unsigned checksum_modulus(ProtocolVersion version) {
    return version == ProtocolVersion::v1_0_0 ? 255 : 256;
}

std::uint16_t first_sequence_number(ProtocolVersion version) {
    return version == ProtocolVersion::v1_0_0 ? 1 : 0;
}

std::array<int, 3> version_numbers(ProtocolVersion version) {
    return version == ProtocolVersion::v1_0_0 ? std::array{1, 0, 0} : std::array{1, 0, 1};
}

std::optional<std::uint32_t> multicast_group(std::uint32_t source_number, ProtocolVersion version) {
    if (source_number < lowest_source_number || source_number > highest_source_number) {
        return std::nullopt;
    }
    const std::uint32_t first_octet = version == ProtocolVersion::v1_0_0 ? 235 : 239;
    return (first_octet << 24) | (135U << 16) | (1U << 8) | source_number;
}

std::uint16_t fletcher16(std::string_view bytes, unsigned modulus) {
    Fletcher16 sum(modulus);
    sum.add(bytes);
    return sum.value();
}

std::uint16_t packet_checksum(std::string_view datagram, unsigned modulus) {
    Fletcher16 sum(modulus);
    sum.add(datagram.substr(0, checksummed_header));
    // substr throws when its start lies past the end, so a datagram shorter than the header must
    // not reach the second call; the first one just takes what there is.
    if (datagram.size() > header_size) {
        sum.add(datagram.substr(header_size));
    }
    return sum.value();
}

std::vector<std::string> packets(std::string_view payload, Encoding encoding,
                                 std::uint16_t sequence, std::size_t segment_size,
                                 ProtocolVersion version) {
    std::vector<std::string> datagrams;
    std::size_t offset = 0;
    // The test comes after the body so that an empty payload still yields one datagram, flagged as
    // last. A segment size of 0 would never move the offset on.
    do {
        // 3000 bytes in segments of 1484 give lengths 1484, 1484 and 32 at offsets 0, 1484 and
        // 2968. A payload that divides evenly ends on a full segment, with no empty one after it.
        const std::size_t length = std::min(segment_size, payload.size() - offset);
        const bool last = offset + length == payload.size();
        std::string datagram(header_size, '\0');
        datagram.replace(0, identifier.size(), identifier);
        datagram[5] = char(encoding);
        core::store_big_endian<2>(&datagram[6], sequence);
        core::store_big_endian<4>(&datagram[8], std::uint32_t(offset));
        core::store_big_endian<2>(&datagram[12],
                                  std::uint16_t(length | (last ? last_segment_flag : 0)));
        datagram.append(payload.substr(offset, length));
        // Written last, because the sum covers the fields stored above and the segment; changing
        // any of them afterwards would make it wrong.
        core::store_big_endian<2>(&datagram[14],
                                  packet_checksum(datagram, checksum_modulus(version)));
        datagrams.push_back(std::move(datagram));
        offset += length;
    } while (offset < payload.size());
    return datagrams;
}

std::variant<Header, wire::Fault> read_header(std::string_view datagram) {
    if (!datagram.starts_with(identifier)) {
        return wire::Fault{fault_reason("bad_identifier"),
                           "begins with " + core::quoted(datagram.substr(0, identifier.size())) +
                               ", not \"OTrk\""};
    }
    // Has to precede the loads below, which read fixed offsets up to byte 15.
    if (datagram.size() < header_size) {
        return wire::Fault{fault_reason("bad_length"),
                           std::to_string(datagram.size()) + " bytes, shorter than the " +
                               std::to_string(header_size) + "-byte header"};
    }
    const auto length_field = std::uint16_t(core::load_big_endian<2>(&datagram[12]));
    const std::size_t length = length_field & length_mask;
    // Must match exactly, so bytes trailing after the segment are refused just as a truncated one
    // is.
    if (length != datagram.size() - header_size) {
        return wire::Fault{fault_reason("bad_length"),
                           "the length field says " + std::to_string(length) + " bytes, " +
                               std::to_string(datagram.size() - header_size) + " follow"};
    }
    const auto carried = std::uint16_t(core::load_big_endian<2>(&datagram[14]));
    const std::uint16_t sum_1_0_1 =
        packet_checksum(datagram, checksum_modulus(ProtocolVersion::v1_0_1));
    const std::uint16_t sum_1_0_0 =
        packet_checksum(datagram, checksum_modulus(ProtocolVersion::v1_0_0));
    const SummedAs summed_as{carried == sum_1_0_1, carried == sum_1_0_0};
    if (!summed_as.v1_0_1 && !summed_as.v1_0_0) {
        return wire::Fault{fault_reason("bad_checksum"),
                           "checksum " + hex16(carried) + " should be " + hex16(sum_1_0_1) +
                               " (1.0.1, modulo 256) or " + hex16(sum_1_0_0) +
                               " (1.0.0, modulo 255)"};
    }
    // Tested after the checksum, so a damaged byte is normally reported as a bad sum, and before
    // the cast to Encoding below, which then only yields its two named values.
    const auto encoding = static_cast<unsigned char>(datagram[5]);
    if (encoding != std::uint8_t(Encoding::json) && encoding != std::uint8_t(Encoding::cbor)) {
        return wire::Fault{
            fault_reason("unknown_encoding"),
            "encoding byte " + std::to_string(encoding) + " is neither 1 (JSON) nor 2 (CBOR)"};
    }
    return Header{Encoding(encoding),
                  std::uint16_t(core::load_big_endian<2>(&datagram[6])),
                  core::load_big_endian<4>(&datagram[8]),
                  (length_field & last_segment_flag) != 0,
                  std::uint16_t(length),
                  summed_as};
}

std::size_t segment_place(const Header& header, std::size_t full_length) {
    // With segments of 1484, a last one of 32 bytes at offset 2968 is place 2; divided by its own
    // length it would come out as 92.
    const std::size_t length =
        header.last_segment && full_length > 0 ? full_length : header.payload_length;
    return length == 0 ? 0 : header.segment_offset / length;
}

}  // namespace wire::opentrackio
