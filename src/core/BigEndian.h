#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// Unsigned numbers of 1 to 4 bytes, most significant byte first, as every wire and file
// format here lays them out. The caller makes sure the bytes are there.

template <std::size_t Size>
constexpr std::uint32_t load_big_endian(const void* at) {
    static_assert(Size >= 1 && Size <= 4);
    const auto* bytes = static_cast<const unsigned char*>(at);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < Size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Writes the low `Size` bytes of `value`.
template <std::size_t Size>
constexpr void store_big_endian(void* at, std::uint32_t value) {
    static_assert(Size >= 1 && Size <= 4);
    auto* bytes = static_cast<unsigned char*>(at);
    for (std::size_t i = 0; i < Size; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * (Size - 1 - i)));
    }
}

}  // namespace core
