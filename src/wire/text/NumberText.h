#pragma once

#include <string>

namespace wire::text {

// Appends the datagram text of `value`: the shortest digits that read back as the same
// double, positional for exponents -4 to 15 ("30.0", "0.0001", "1000000000000000.0"),
// exponent form otherwise ("1e-05", "1.5e+16"), and "nan", "inf", "-inf", "-0.0".
void append_number_text(std::string& out, double value);

std::string number_text(double value);

// The value display's text: fixed point with six decimals, right-aligned to ten characters
// and never cut ("  0.000000", " -0.707107", "10000.000000"). Independent of the locale.
std::string fixed_text(double value);

}  // namespace wire::text
