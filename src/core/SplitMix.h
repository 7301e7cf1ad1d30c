#pragma once

#include <cstdint>

// splitmix64's increment and finaliser (Steele, Lea and Flood): a cheap, well-mixed bijection
// on 64 bits whose results do not depend on the standard library, so a seed gives the same
// numbers on every machine and in every build. Pure functions.

namespace core {

// The increment: seeds this far apart differ in every bit.
inline constexpr std::uint64_t splitmix_gamma = 0x9e3779b97f4a7c15ULL;

// The finaliser: every input bit moves about half the output bits.
constexpr std::uint64_t splitmix_mixed(std::uint64_t z) {
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
}

}  // namespace core
