/*
 * Reads rates as exact fractions, writes them back as text and turns sample numbers into times.
 * Parsing tries the nominal names before general fractions and decimals, then applies the range
 * check. Fractions are reduced on the way in, so that equal rates compare equal when a name is
 * looked up for output.
 */
#include "core/Rate.h"

#include <charconv>
#include <cstdio>
#include <numeric>
#include <optional>
#include <system_error>

#include "core/EscapedText.h"

namespace core {

namespace {

// Digits that fit a rate's numerator or denominator with room to spare.
constexpr std::size_t most_digits = 9;

// The length limit keeps later products, such as the one with highest_rate, within 64 bits. Signs
// and spaces are refused, since from_chars takes neither for an unsigned number.
std::optional<std::uint64_t> digits_value(std::string_view digits) {
    if (digits.empty() || digits.size() > most_digits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (status != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Needs a den above 0. A num of 0 becomes 0/1, which parse_rate then refuses.
Rate reduced(std::uint64_t num, std::uint64_t den) {
    const std::uint64_t divisor = std::gcd(num, den);
    return {num / divisor, den / divisor};
}

// "N/D", "N" or "N.F", digits only.
std::optional<Rate> fraction_or_decimal(std::string_view text) {
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const auto num = digits_value(text.substr(0, slash));
        const auto den = digits_value(text.substr(slash + 1));
        if (!num || !den || *den == 0) {
            return std::nullopt;
        }
        return reduced(*num, *den);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Refuses "50.", while the check for an empty whole part below refuses ".5".
    if (point != std::string_view::npos && fraction.empty()) {
        return std::nullopt;
    }
    // Joining the parts drops the point: "12.5" gives 125 over 10, reduced to 25/2. The nine-digit
    // limit therefore covers both parts together.
    const auto digits = digits_value(std::string(whole) + std::string(fraction));
    if (!digits || whole.empty()) {
        return std::nullopt;
    }
    std::uint64_t den = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        den *= 10;
    }
    return reduced(*digits, den);
}

}  // namespace

std::variant<Rate, std::string> parse_rate(std::string_view text) {
    // Names go first because "59.94" read as a decimal would be 2997/50, not 60000/1001.
    for (const NominalRate& nominal : nominal_rates) {
        if (text == nominal.decimal) {
            return nominal.rate;
        }
    }
    const std::optional<Rate> rate = fraction_or_decimal(text);
    if (!rate) {
        return "rate " + quoted(text) + " is not a decimal such as 59.94 or a fraction N/D";
    }
    // Multiplying out avoids a rounded division: 2001/2 is refused since 2001 > 2000.
    if (rate->num == 0 || rate->num > highest_rate * rate->den) {
        return "rate " + quoted(text) + " is not above 0 and at most " +
               std::to_string(highest_rate) + " per second";
    }
    return *rate;
}

std::string Rate::text() const {
    const std::string fraction = " (" + std::to_string(num) + "/" + std::to_string(den) + ")";
    for (const NominalRate& nominal : nominal_rates) {
        // Compares num and den as they stand, so an unreduced 100/2 would miss the name "50".
        if (*this == nominal.rate) {
            return std::string(nominal.decimal) + fraction;
        }
    }
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%.6g", per_second());
    return decimal + fraction;
}

std::int64_t sample_offset_ns(Rate rate, std::uint64_t n) {
    // n up to 2^64 times den and 10^9 needs more than 64 bits.
    __extension__ using Wide = unsigned __int128;
    // Dividing last rounds once: at 60000/1001, sample 1 is at 16,683,333 ns and sample 60,000 at
    // exactly 1,001 s. The rate's num must not be 0.
    const Wide ns = Wide(n) * rate.den * 1'000'000'000u / rate.num;
    return static_cast<std::int64_t>(ns);
}

}  // namespace core
