#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What FreeD receivers expect beyond the message layout: the port they listen on, the span
// of lens-encoder counts that means "fully wide" to "fully tele" (or near to far), and what
// they read in the 16 spare bits. Plain data and pure functions, safe from any thread.
namespace wire::freed {

// What the sender puts in the spare bits:
// - zero:    0.
// - iris12:  the iris from the aperture channel, 0x555 closed (aperture 0) to 0xFFF open
//            (aperture 1).
// - fnumber: low 12 bits the aperture channel read as an f-number, times 100; high 4 bits
//            the sample number mod 16.
// - quality: low 8 bits the tracking quality, always 3 ("good").
enum class Spare { zero, iris12, fnumber, quality };

// Whether the spare bits hold the aperture channel: iris12 and fnumber.
constexpr bool carries_aperture(Spare spare) {
    return spare == Spare::iris12 || spare == Spare::fnumber;
}

// The names options and reports use, indexed by `Spare`.
inline constexpr std::array<std::string_view, 4> spare_names{"zero", "iris12", "fnumber",
                                                             "quality"};

// Lens-encoder counts from `lo` (the channel's lower limit) to `hi` (its upper limit). `lo`
// above `hi` is valid and maps the channel inverted.
struct EncoderRange {
    std::uint32_t lo = 0;  // 0..0xFFFFFF, as is hi
    std::uint32_t hi = 0;

    friend bool operator==(const EncoderRange&, const EncoderRange&) = default;
};

struct Profile {
    std::string_view name;
    int default_port;
    EncoderRange zoom;
    EncoderRange focus;
    Spare spare;
};

// The receivers the sender knows; the first is the default.
inline constexpr std::array<Profile, 5> profiles{{
    {"generic", 40000, {0, 0x10000}, {0, 0x10000}, Spare::zero},
    {"12bit-iris", 1111, {0x555, 0xFFF}, {0x555, 0xFFF}, Spare::iris12},
    {"fnumber", 52380, {0, 0x7AC0}, {0x1000, 0xF000}, Spare::fnumber},
    {"16bit-quality", 8001, {0, 0xFFFF}, {0, 0xFFFF}, Spare::quality},
    {"24bit", 6301, {0, 0xFFFFFF}, {0, 0xFFFFFF}, Spare::zero},
}};

inline constexpr const Profile& default_profile = profiles[0];

// The profile or spare of that exact name (case matters); empty if there is none.
std::optional<Profile> profile_named(std::string_view name);
std::optional<Spare> spare_named(std::string_view name);

std::string_view name_of(Spare spare);

// "LO:HI", each decimal or 0x-hexadecimal (0X and upper-case digits too) without sign or
// spaces, in 0..0xFFFFFF: the range, or a one-line reason in printable ASCII, such as
// `HI "0x1000000" is above 0xFFFFFF`.
std::variant<EncoderRange, std::string> parse_range(std::string_view text);

// A name of `profiles`: the profile, or a one-line reason that lists the names.
std::variant<Profile, std::string> parse_profile(std::string_view text);

// A name of `spare_names`: the spare, or a one-line reason that lists the names.
std::variant<Spare, std::string> parse_spare(std::string_view text);

}  // namespace wire::freed
