#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "wire/Observation.h"

// FreeD's camera-position message "D1": 29 bytes, every field big-endian.
//
//   byte  0       type, 0xD1
//   byte  1       camera ID
//   bytes 2-10    pan, tilt, roll: signed 24-bit two's complement, 1/32768 degree
//   bytes 11-19   x, y, height (z): signed 24-bit two's complement, 1/64 mm
//   bytes 20-25   zoom, focus: unsigned 24-bit lens-encoder counts
//   bytes 26-27   spare: 16 bits the sender defines
//   byte  28      checksum: 0x40 minus the sum of bytes 0-27, mod 256
//
// Everything here is a pure function, safe from any thread; nothing throws.
namespace wire::freed {

inline constexpr std::size_t message_size = 29;
inline constexpr std::uint8_t message_type = 0xD1;

inline constexpr double angle_units_per_degree = 32768.0;
inline constexpr double position_units_per_metre = 64000.0;  // 1/64 mm

// The signed 24-bit fields' range, and the unsigned ones' largest value.
inline constexpr std::int32_t raw_min = -0x800000;
inline constexpr std::int32_t raw_max = 0x7FFFFF;
inline constexpr std::uint32_t encoder_max = 0xFFFFFF;
inline constexpr std::uint8_t highest_camera_id = 0xFF;  // byte 1 takes any value

// One message's fields as the wire holds them, before any unit is applied.
struct Message {
    std::uint8_t camera_id = 0;
    std::int32_t pan = 0;  // raw_min..raw_max, as are the five below
    std::int32_t tilt = 0;
    std::int32_t roll = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint32_t zoom = 0;  // 0..encoder_max, as is focus
    std::uint32_t focus = 0;
    std::uint16_t spare = 0;

    friend bool operator==(const Message&, const Message&) = default;
};

// The reasons a datagram is refused, as reports name them, in the order they are checked.
inline constexpr std::array<std::string_view, 3> fault_reasons{
    "wrong_length",  // not 29 bytes
    "unknown_type",  // byte 0 is not 0xD1
    "bad_checksum",  // the 29 bytes do not sum to 0x40 mod 256
};

// The 24-bit two's-complement pattern in the low bits of `bits` as a number: 0x800000 is
// -8388608, 0xFFFFFF is -1. Bits above the 24th are ignored.
std::int32_t signed_24(std::uint32_t bits);

// The 29 bytes of `message`. The fields must lie in their ranges above; a field outside
// them is cut to its low 24 bits.
std::string encode(const Message& message);

// The checksum byte that follows `first_28_bytes` (or any other bytes): 0x40 minus their
// sum, mod 256.
std::uint8_t checksum(std::string_view first_28_bytes);

// The fields of a datagram, or why it is not a D1 message: the length is checked first,
// then the type, then the checksum.
std::variant<Message, wire::Fault> read(std::string_view datagram);

// What a correct receiver makes of a message: a sample without a sequence number, pan, tilt
// and roll in degrees (raw / 32768), x, y and z in metres (raw / 64000), the other channels
// empty; zoom and focus as raw counts in `encoders` (iris empty), the spare as `user_bits`
// and the camera ID as `identity`.
wire::Observation observation_of(const Message& message);

// read() and observation_of() together, as the monitor decodes any format.
wire::Decoded decode(std::string_view datagram);

}  // namespace wire::freed
