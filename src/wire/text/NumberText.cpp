/*
 * Turns doubles into text through std::to_chars. The datagram form takes the shortest digits and
 * the exponent out of scientific output and lays them out again in its own notation; the display
 * form pads fixed-point output.
 */
#include "wire/text/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace wire::text {

namespace {

constexpr int min_positional_exponent = -4;
constexpr int max_positional_exponent = 15;

}  // namespace

void append_number_text(std::string& out, double value) {
    // Tested before the sign, so that a NaN with its sign bit set still reads "nan".
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    // The sign bit, unlike a comparison with 0, also catches -0.0. From here on the value is not
    // negative.
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (std::isinf(value)) {
        out += "inf";
        return;
    }
    if (value == 0.0) {
        out += "0.0";
        return;
    }

    // to_chars in scientific form without a precision yields the shortest round-trip
    // digits, nearest the exact value on ties: "d.ddde+XX".
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    int exponent = 0;
    const char* exponent_text = sci.data() + e_pos + 1;
    // from_chars takes a minus sign but no plus, so a plus is stepped over.
    std::from_chars(exponent_text + (*exponent_text == '+'), sci.data() + sci.size(), exponent);
    std::string digits;
    digits += sci[0];
    // A lone digit has no point after it: "1e-05" has its e at 1, while "1.5e+16" gives the digits
    // "15".
    if (e_pos > 1) {
        digits.append(sci.substr(2, e_pos - 2));
    }
    const int digit_count = static_cast<int>(digits.size());

    if (exponent < min_positional_exponent || exponent > max_positional_exponent) {
        out += digits[0];
        if (digit_count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
        return;
    }

    // 0.00015 is 1.5e-04: "0.", three zeros, then "15".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    // 1234.5 has exponent 3, so four digits go before the point; 1500 has only the digits "15" and
    // gets two zeros and ".0".
    const int integer_digits = exponent + 1;
    if (digit_count <= integer_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(integer_digits - digit_count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(integer_digits));
        out += '.';
        out.append(digits, static_cast<std::size_t>(integer_digits));
    }
}

std::string number_text(double value) {
    std::string text;
    append_number_text(text, value);
    return text;
}

std::string fixed_text(double value) {
    constexpr std::size_t width = 10;
    char buf[400];  // the widest double in fixed point with six decimals fits
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    std::string text(buf, result.ptr);
    // to_chars may write a NaN with a sign.
    if (std::isnan(value)) {
        text = "nan";
    }
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    return text;
}

}  // namespace wire::text
