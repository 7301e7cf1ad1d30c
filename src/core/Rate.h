#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace core {

// A rate as an exact fraction, so that video rates such as 59.94 (60000/1001) keep their exact
// period over any length of run, and a judgement between 59.94 and 60 (1000 ppm apart) has
// the fraction to go by rather than a rounded decimal.
struct Rate {
    std::uint64_t num = 50;  // samples ...
    std::uint64_t den = 1;   // ... per this many seconds

    double per_second() const { return double(num) / double(den); }

    // The rate and its exact fraction, as every report and message writes it: a nominal
    // rate's name ("59.94 (60000/1001)", "50 (50/1)"), else the decimal to six digits
    // ("12.5 (25/2)").
    std::string text() const;

    bool operator==(const Rate&) const = default;
};

// The rates that receivers locked to video expect, with the names people give them. The NTSC
// family is the integral rates times 1000/1001.
struct NominalRate {
    Rate rate;
    std::string_view decimal;  // such as "59.94"
};

inline constexpr std::array<NominalRate, 13> nominal_rates{{
    {{24000, 1001}, "23.976"},
    {{24, 1}, "24"},
    {{25, 1}, "25"},
    {{30000, 1001}, "29.97"},
    {{30, 1}, "30"},
    {{48000, 1001}, "47.952"},
    {{48, 1}, "48"},
    {{50, 1}, "50"},
    {{60000, 1001}, "59.94"},
    {{60, 1}, "60"},
    {{100, 1}, "100"},
    {{120000, 1001}, "119.88"},
    {{120, 1}, "120"},
}};

// The fastest rate a stream may have, in samples per second.
inline constexpr std::uint64_t highest_rate = 1000;

// A rate text: a nominal rate's name ("23.976", "29.97", "47.952", "59.94" and "119.88" are
// 24000/1001, 30000/1001, 48000/1001, 60000/1001 and 120000/1001); any other positive decimal
// ("25", "50", "12.5") is taken exactly; "N/D" is a fraction. The rate is reduced to lowest
// terms and must be above 0 and at most `highest_rate`. Otherwise a one-line reason.
std::variant<Rate, std::string> parse_rate(std::string_view text);

// When sample `n` falls due, in nanoseconds after sample 0: n·den/num seconds, rounded down,
// computed exactly from n so that no error builds up however long the stream runs.
std::int64_t sample_offset_ns(Rate rate, std::uint64_t n);

}  // namespace core
