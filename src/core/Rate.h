#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// A sample rate as an exact fraction, so that video rates such as 59.94 (60000/1001) keep
// their exact period over any length of run.
struct Rate {
    std::uint64_t num = 50;  // samples ...
    std::uint64_t den = 1;   // ... per this many seconds

    double per_second() const { return double(num) / double(den); }
    bool operator==(const Rate&) const = default;
};

// The sample rates that receivers locked to video expect. Each is an exact fraction: the
// rates of the NTSC family are the integral ones times 1000/1001, so 59.94 lies 1000 ppm
// below 60, and a judgement between them needs the fraction, not a rounded decimal.
struct NominalRate {
    std::uint32_t numerator;    // samples ...
    std::uint32_t denominator;  // ... per so many seconds
    std::string_view decimal;   // the name people give it, such as "59.94"

    double hertz() const { return double(numerator) / double(denominator); }

    // The name and the exact fraction, as every report writes it: "59.94 (60000/1001)",
    // "50 (50/1)".
    std::string text() const;
    Rate rate() const { return {numerator, denominator}; }

    bool operator==(const NominalRate&) const = default;
};

inline constexpr std::array<NominalRate, 13> nominal_rates{{
    {24000, 1001, "23.976"},
    {24, 1, "24"},
    {25, 1, "25"},
    {30000, 1001, "29.97"},
    {30, 1, "30"},
    {48000, 1001, "47.952"},
    {48, 1, "48"},
    {50, 1, "50"},
    {60000, 1001, "59.94"},
    {60, 1, "60"},
    {100, 1, "100"},
    {120000, 1001, "119.88"},
    {120, 1, "120"},
}};

inline constexpr std::uint64_t highest_rate = 1000;  // samples per second

// A rate text: a nominal rate's name ("23.976", "29.97", "47.952", "59.94" and "119.88" are
// 24000/1001, 30000/1001, 48000/1001, 60000/1001 and 120000/1001); any other positive decimal
// ("25", "50", "12.5") is taken exactly; "N/D" is a fraction. The rate is reduced to lowest
// terms and must be above 0 and at most `highest_rate`. Otherwise a one-line reason.
std::variant<Rate, std::string> parse_rate(std::string_view text);

// The rate and its exact fraction: a nominal rate's text ("59.94 (60000/1001)",
// "50 (50/1)"), else the decimal to six digits ("12.5 (25/2)").
std::string rate_text(Rate rate);

// When sample `n` falls due, in nanoseconds after sample 0: n·den/num seconds, rounded down,
// computed exactly from n so that no error builds up however long the stream runs.
std::int64_t sample_offset_ns(Rate rate, std::uint64_t n);
