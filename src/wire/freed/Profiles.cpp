/*
 * Looks up receiver profiles and spare-bit modes by name and parses encoder ranges given as text.
 * The parse functions return either the value or a finished one-line reason, so a caller tells the
 * two apart by the variant's type and no exception is needed. parse_range() splits its text and
 * leaves each side to parse_count(), whose reason it passes on unchanged.
 */
#include "wire/freed/Profiles.h"

#include <charconv>
#include <cstddef>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/EscapedText.h"
#include "core/NameTable.h"

namespace wire::freed {

namespace {

constexpr std::uint32_t count_max = 0xFFFFFF;

bool is_digit(char c, int base) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// One end of a range; `end` is "LO" or "HI" for the reason.
std::variant<std::uint32_t, std::string> parse_count(std::string_view text, std::string_view end) {
    const std::string label = std::string(end) + " " + core::quoted(text);
    // Tested before the digits, so that "-5" is told about its sign and not that it is no number.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        return label + " has a sign; " + std::string(end) + " lies in 0..0xFFFFFF";
    }
    int base = 10;
    std::string_view digits = text;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        // from_chars takes no 0x prefix, even in base 16. A bare "0x" leaves no digits and is
        // refused below.
        digits.remove_prefix(2);
    }
    bool all_digits = !digits.empty();
    for (const char c : digits) {
        all_digits = all_digits && is_digit(c, base);
    }
    if (!all_digits) {
        return label + " is not a decimal or 0x-hexadecimal number";
    }
    std::uint64_t value = 0;
    const auto [next, status] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // On overflow from_chars leaves `value` at 0, so the status must be tested as well.
    // "0x1000000" is 16777216, which fits 64 bits and is caught by the comparison instead.
    if (status == std::errc::result_out_of_range || value > count_max) {
        return label + " is above 0xFFFFFF";
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<Profile> profile_named(std::string_view name) {
    if (const auto index = core::find_named(profiles, name, &Profile::name)) {
        return profiles[*index];
    }
    return std::nullopt;
}

std::optional<Spare> spare_named(std::string_view name) {
    if (const auto index = core::find_named(spare_names, name)) {
        // Holds only while `spare_names` lists the names in the order of the enumerators;
        // name_of() relies on the same order.
        return static_cast<Spare>(*index);
    }
    return std::nullopt;
}

std::string_view name_of(Spare spare) { return spare_names[static_cast<std::size_t>(spare)]; }

std::variant<EncoderRange, std::string> parse_range(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return core::quoted(text) + " has no ':' between LO and HI";
    }
    EncoderRange range;
    // LO is judged first, so its reason wins if both sides are bad. "1:2:3" splits at the first
    // colon, and HI "2:3" then fails because ':' is no digit.
    for (auto [side, end, target] : {std::tuple{text.substr(0, colon), "LO", &range.lo},
                                     std::tuple{text.substr(colon + 1), "HI", &range.hi}}) {
        auto count = parse_count(side, end);
        if (auto* reason = std::get_if<std::string>(&count)) {
            return std::move(*reason);
        }
        *target = std::get<std::uint32_t>(count);
    }
    return range;
}

std::variant<Profile, std::string> parse_profile(std::string_view text) {
    if (const std::optional<Profile> profile = profile_named(text)) {
        return *profile;
    }
    return core::quoted(text) + " is not one of " + core::names_of(profiles, &Profile::name);
}

std::variant<Spare, std::string> parse_spare(std::string_view text) {
    if (const std::optional<Spare> spare = spare_named(text)) {
        return *spare;
    }
    return core::quoted(text) +
           " is not a spare: " + core::names_of(spare_names, std::identity{}, " or ");
}

}  // namespace wire::freed
