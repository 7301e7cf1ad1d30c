/*
 * Reads a leap-second list line by line into steps on the Unix time scale and looks up the offset
 * in force at a given time. The parser stops at the first bad line and names it, and it insists on
 * at least one step and an expiry. It also enforces strictly rising times, which the lookup
 * depends on to stop early.
 */
#include "core/LeapSeconds.h"

#include <charconv>
#include <system_error>

#include "core/EscapedText.h"

namespace core {

namespace {

// The carriage return is here so that lines ending in CR LF read the same as those ending in LF.
constexpr std::string_view blanks = " \t\r";

// Text of nothing but blanks gives an empty view, which the parser skips as a blank line.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The whole number that `text` begins with, and what follows it.
std::optional<std::pair<std::int64_t, std::string_view>> leading_number(std::string_view text) {
    text = trimmed(text);
    std::int64_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc{} || end == text.data()) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(std::size_t(end - text.data()));
    if (!rest.empty() && blanks.find(rest.front()) == std::string_view::npos) {
        return std::nullopt;  // "12ab": digits run into something else
    }
    return std::pair{value, trimmed(rest)};
}

std::string line_reason(std::size_t line, const std::string& reason) {
    return "line " + std::to_string(line) + ": " + reason;
}

}  // namespace

// Keeps the last step that has begun, a step counting from its very second. The break is right
// only while the steps are in time order.
std::optional<std::int64_t> LeapSecondTable::tai_minus_utc_at(std::int64_t unix_s) const {
    std::optional<std::int64_t> count;
    for (const Step& step : steps) {
        if (step.from_unix_s > unix_s) {
            break;
        }
        count = step.tai_minus_utc_s;
    }
    return count;
}

std::variant<LeapSecondTable, std::string> parse_leap_seconds(std::string_view text) {
    LeapSecondTable table;
    bool expiry_given = false;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline empties the text here, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before blanks and comments are skipped, so the number matches the line in the
        // file.
        ++number;
        // Must come before the general '#' test, which would drop the expiry as a comment.
        if (line.starts_with("#@")) {
            const auto expiry = leading_number(line.substr(2));
            if (!expiry || !expiry->second.empty()) {
                return line_reason(number, "the expiry " + quoted(line) +
                                               " is not one time in seconds since 1900");
            }
            table.expires_unix_s = expiry->first - ntp_to_unix_s;
            expiry_given = true;
            continue;
        }
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const auto time = leading_number(line);
        // The count is read from what follows the time: "2272060800 10 # note" gives 2272060800,
        // then 10, leaving "# note". A line with a time alone fails here, since an empty rest
        // holds no number.
        const auto count = time ? leading_number(time->second) : std::nullopt;
        if (!count || (!count->second.empty() && !count->second.starts_with('#'))) {
            return line_reason(number, quoted(line) + " is not a time and a count of seconds");
        }
        // 2272060800 becomes 63,072,000 on the Unix epoch.
        const std::int64_t from_unix_s = time->first - ntp_to_unix_s;
        if (!table.steps.empty() && from_unix_s <= table.steps.back().from_unix_s) {
            return line_reason(number, quoted(line) + " is not later than the line before");
        }
        table.steps.push_back({from_unix_s, count->first});
    }
    if (table.steps.empty()) {
        return std::string("no line gives TAI-UTC");
    }
    if (!expiry_given) {
        return std::string("no \"#@\" line gives the date it expires");
    }
    return table;
}

}  // namespace core
