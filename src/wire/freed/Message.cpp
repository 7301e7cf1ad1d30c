/*
 * Packs a FreeD D1 message into its 29 bytes and reads it back. encode() and read() share one set
 * of offsets and one table of signed fields, so a change to the layout reaches both directions.
 * read() checks length, type and checksum before it takes any field, and gives a fault naming the
 * first check that failed. decode() is read() followed by observation_of(), which scales angles
 * and positions to degrees and metres but leaves the lens counts and spare bits raw.
 */
#include "wire/freed/Message.h"

#include <utility>

#include "core/BigEndian.h"
#include "core/EscapedText.h"
#include "core/NameTable.h"

namespace wire::freed {

namespace {

// The six signed fields in wire order, three bytes each from byte 2 on.
constexpr std::array<std::int32_t Message::*, 6> signed_fields{
    &Message::pan, &Message::tilt, &Message::roll, &Message::x, &Message::y, &Message::z};
// Six fields of three bytes fill bytes 2 to 19, so zoom starts at 20; the other offsets follow on
// without gaps, up to the checksum in the last byte.
constexpr std::size_t first_signed_offset = 2;
constexpr std::size_t zoom_offset = 20;
constexpr std::size_t focus_offset = 23;
constexpr std::size_t spare_offset = 26;
constexpr std::size_t checksum_offset = 28;
// What all 29 bytes of a message add up to, modulo 256.
constexpr std::uint8_t checksum_total = 0x40;

// Names a reason of `fault_reasons`; an unknown name does not compile.
consteval std::string_view reason(std::string_view name) {
    return core::entry_named(fault_reasons, name);
}

wire::Fault error(std::string_view name, std::string detail) { return {name, std::move(detail)}; }

std::string hex_byte(unsigned byte) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    return {'0', 'x', hex_digits[(byte >> 4) & 0xFU], hex_digits[byte & 0xFU]};
}

}  // namespace

std::int32_t signed_24(std::uint32_t bits) {
    const auto value = static_cast<std::int32_t>(bits & encoder_max);
    // Patterns above 0x7FFFFF have the sign bit set and stand for the value less 2^24: 0xFFFFFF
    // gives -1, and 0xA60000 gives 10878976 - 16777216 = -5898240.
    return value > raw_max ? value - 0x1000000 : value;
}

std::uint8_t checksum(std::string_view first_28_bytes) {
    unsigned sum = 0;
    for (const char byte : first_28_bytes) {
        sum += static_cast<unsigned char>(byte);
    }
    // The unsigned subtraction may wrap, and the mask keeps the right low byte. For type 0xD1,
    // camera 1 and zeros elsewhere the sum is 0xD2, so the checksum is 0x6E, and 0xD2 + 0x6E =
    // 0x140 ends in 0x40.
    return static_cast<std::uint8_t>((checksum_total - sum) & 0xFFU);
}

std::string encode(const Message& message) {
    std::string bytes(message_size, '\0');
    bytes[0] = static_cast<char>(message_type);
    bytes[1] = static_cast<char>(message.camera_id);
    for (std::size_t i = 0; i < signed_fields.size(); ++i) {
        // The mask keeps the low 24 bits of the two's complement pattern, so -1 is stored as
        // 0xFFFFFF and signed_24() restores it; a value beyond 24 bits would lose its upper bits
        // here.
        core::store_big_endian<3>(
            &bytes[first_signed_offset + 3 * i],
            static_cast<std::uint32_t>(message.*signed_fields[i]) & encoder_max);
    }
    core::store_big_endian<3>(&bytes[zoom_offset], message.zoom & encoder_max);
    core::store_big_endian<3>(&bytes[focus_offset], message.focus & encoder_max);
    core::store_big_endian<2>(&bytes[spare_offset], message.spare);
    // Has to come last, as it sums the 28 bytes already written.
    bytes[checksum_offset] =
        static_cast<char>(checksum(std::string_view(bytes).substr(0, checksum_offset)));
    return bytes;
}

std::variant<Message, wire::Fault> read(std::string_view datagram) {
    // Must stay the first check, since the fixed offsets used below rely on this length.
    if (datagram.size() != message_size) {
        return error(reason("wrong_length"), "is " + std::to_string(datagram.size()) +
                                                 " bytes, not 29: " + core::quoted(datagram));
    }
    const auto type = static_cast<unsigned char>(datagram[0]);
    if (type != message_type) {
        return error(reason("unknown_type"),
                     "type byte " + hex_byte(type) + " is not 0xd1 in " + core::quoted(datagram));
    }
    const std::uint8_t expected = checksum(datagram.substr(0, checksum_offset));
    const auto found = static_cast<unsigned char>(datagram[checksum_offset]);
    if (found != expected) {
        return error(reason("bad_checksum"), "checksum byte " + hex_byte(found) + " is not " +
                                                 hex_byte(expected) + " in " +
                                                 core::quoted(datagram));
    }
    Message message;
    message.camera_id = static_cast<std::uint8_t>(datagram[1]);
    for (std::size_t i = 0; i < signed_fields.size(); ++i) {
        message.*signed_fields[i] =
            signed_24(core::load_big_endian<3>(&datagram[first_signed_offset + 3 * i]));
    }
    message.zoom = core::load_big_endian<3>(&datagram[zoom_offset]);
    message.focus = core::load_big_endian<3>(&datagram[focus_offset]);
    message.spare = static_cast<std::uint16_t>(core::load_big_endian<2>(&datagram[spare_offset]));
    return message;
}

wire::Observation observation_of(const Message& message) {
    wire::Observation observation;
    observation.kind = wire::Observation::Kind::sample;
    observation.values[core::channel_index("pan")] = message.pan / angle_units_per_degree;
    observation.values[core::channel_index("tilt")] = message.tilt / angle_units_per_degree;
    observation.values[core::channel_index("roll")] = message.roll / angle_units_per_degree;
    observation.values[core::channel_index("x")] = message.x / position_units_per_metre;
    observation.values[core::channel_index("y")] = message.y / position_units_per_metre;
    observation.values[core::channel_index("z")] = message.z / position_units_per_metre;
    // Zoom and focus stay as counts, because turning them into lens values takes a Mapping, which
    // channel_values() applies. The third encoder is left empty.
    observation.encoders = wire::LensEncoders{double(message.zoom), double(message.focus), {}};
    observation.user_bits = message.spare;
    observation.identity.camera = message.camera_id;
    return observation;
}

wire::Decoded decode(std::string_view datagram) {
    auto message = read(datagram);
    if (auto* fault = std::get_if<wire::Fault>(&message)) {
        // A fault passes on unchanged; only a message that met all three checks becomes an
        // observation.
        return std::move(*fault);
    }
    return observation_of(std::get<Message>(message));
}

}  // namespace wire::freed
