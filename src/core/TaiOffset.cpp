/*
 * Works out how many whole seconds TAI is ahead of UTC, from the kernel's clocks or, failing that,
 * from a leap-second list on disk. The clocks are read first because they need no file; the list
 * is opened only when they give no usable count. Failure travels as the string side of the
 * variant, while an expired list still succeeds and puts its warning in the caveat.
 */
#include "core/TaiOffset.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/Clock.h"
#include "core/LeapSeconds.h"

namespace core {

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;
// How close to a whole number of seconds the two clocks must be apart, and how quickly the
// real-time clock must be read on both sides of CLOCK_TAI for the reading to count.
constexpr std::int64_t whole_second_tolerance_ns = 1'000'000;
constexpr int clock_reading_tries = 5;

}  // namespace

std::string utc_date_text(std::int64_t unix_s) {
    const auto time = std::time_t(unix_s);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    // A date with a four-digit year takes 10 characters and the terminator, so 16 leave room to
    // spare.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

std::optional<std::int64_t> kernel_tai_offset() {
    for (int attempt = 0; attempt < clock_reading_tries; ++attempt) {
        const std::int64_t before = realtime_ns();
        const std::int64_t tai = clock_ns(CLOCK_TAI);
        const std::int64_t after = realtime_ns();
        if (after - before > whole_second_tolerance_ns) {
            continue;  // preempted between the readings: read again
        }
        // The midpoint of the two real-time readings stands for the moment TAI was read. With
        // before at 0 ns, after at 200 ns and TAI at 37 s + 100 ns, the clocks are exactly 37 s
        // apart.
        const std::int64_t apart_ns = tai - (before + (after - before) / 2);
        const std::int64_t seconds = std::llround(double(apart_ns) / double(ns_per_second));
        // 37.0004 s rounds to 37 with 0.4 ms left over and passes; 37.3 s leaves 300 ms and is
        // refused. Only a slow reading is retried, not a refused one.
        if (seconds == 0 ||
            std::llabs(apart_ns - seconds * ns_per_second) > whole_second_tolerance_ns) {
            return std::nullopt;
        }
        return seconds;
    }
    return std::nullopt;
}

std::string system_leap_second_list() {
    const char* folder = std::getenv("TZDIR");
    // An empty TZDIR counts as unset, otherwise the path would start at the root folder.
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo") +
           "/leap-seconds.list";
}

std::variant<TaiOffset, std::string> tai_offset_from_list(const std::string& path,
                                                          std::int64_t now_unix_s) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return path + " cannot be read: " + std::strerror(errno);
    }
    std::ostringstream text;
    text << file.rdbuf();
    auto parsed = parse_leap_seconds(text.str());
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        return path + ": " + *reason;
    }
    const auto& table = std::get<LeapSecondTable>(parsed);
    // Empty when the moment lies before the list's first step. The message then reads front(),
    // which relies on a parsed table having at least one step.
    const std::optional<std::int64_t> count = table.tai_minus_utc_at(now_unix_s);
    if (!count) {
        return path + " begins on " + utc_date_text(table.steps.front().from_unix_s) +
               ", after today";
    }
    TaiOffset offset{*count, {}};
    // The expiry second itself already counts as expired.
    if (now_unix_s >= table.expires_unix_s) {
        offset.caveat = path + " expired on " + utc_date_text(table.expires_unix_s) +
                        "; TAI-UTC is taken as its latest count, " + std::to_string(*count) +
                        " s (a newer tzdata confirms it)";
    }
    return offset;
}

std::variant<TaiOffset, std::string> current_tai_offset() {
    if (const std::optional<std::int64_t> kernel = kernel_tai_offset()) {
        return TaiOffset{*kernel, {}};
    }
    auto listed = tai_offset_from_list(system_leap_second_list(), realtime_ns() / ns_per_second);
    if (const auto* reason = std::get_if<std::string>(&listed)) {
        return "the kernel's TAI offset is not set, and " + *reason;
    }
    return listed;
}

}  // namespace core
