/*
 * Places TAI times among video frame ticks and supplies the TAI − UTC count that takes receive
 * times to TAI. FrameClock splits a time into a frame and an offset, and its other methods turn
 * that offset into a fraction, milliseconds or a histogram bin. The scale comes from the
 * leap-second list where that can be read and parsed, else from the kernel.
 */
#include "FrameClock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "core/Clock.h"
#include "core/TaiOffset.h"

namespace tools::monitor {

namespace {

__extension__ using Wide = __int128;

constexpr std::int64_t ns_per_s = 1'000'000'000;

// Rounded towards minus infinity, as a time before a tick belongs to the frame before it.
std::int64_t floor_seconds(std::int64_t ns) {
    // Plain division truncates towards zero and would put -1 ns in second 0; this gives -((1 +
    // 999'999'999) / 10^9) = -1.
    return ns >= 0 ? ns / ns_per_s : -((-ns + ns_per_s - 1) / ns_per_s);
}

}  // namespace

FrameClock::Place FrameClock::place(std::int64_t tai_ns) const {
    return core::frame_place(_rate, tai_ns);
}

std::int64_t FrameClock::units_per_frame() const { return std::int64_t(_rate.den) * ns_per_s; }

double FrameClock::fraction(const Place& place) const {
    return double(place.offset) / double(units_per_frame());
}

double FrameClock::offset_ms(const Place& place) const {
    return double(place.offset) / double(_rate.num) / 1e6;
}

std::size_t FrameClock::bin(const Place& place, std::size_t bins) const {
    // The offset is below units_per_frame(), so the result is below `bins` and can index an array
    // of that size.
    return std::size_t(Wide(place.offset) * Wide(bins) / Wide(units_per_frame()));
}

TaiScale TaiScale::fixed(std::int64_t seconds) {
    TaiScale scale;
    scale._fixed = seconds;
    return scale;
}

TaiScale TaiScale::listed(core::LeapSecondTable table) {
    TaiScale scale;
    scale._table = std::move(table);
    return scale;
}

std::int64_t TaiScale::tai_minus_utc_s(std::int64_t utc_ns) const {
    if (!_table) {
        return _fixed;
    }
    // The list must hold at least one step, in ascending order of from_unix_s, for back() and the
    // binary search below.
    const auto& steps = _table->steps;
    const std::int64_t unix_s = floor_seconds(utc_ns);
    if (unix_s >= steps.back().from_unix_s) {
        return steps.back().tai_minus_utc_s;  // every arrival since 2017, at once
    }
    // Finds the first step that starts after unix_s; the one before it applies. With steps at 100
    // and 200, second 150 finds the step at 200 and takes the count of the one at 100, while
    // second 50 finds the first step and takes its count.
    const auto after =
        std::upper_bound(steps.begin(), steps.end(), unix_s,
                         [](std::int64_t s, const core::LeapSecondTable::Step& step) {
                             return s < step.from_unix_s;
                         });
    return after == steps.begin() ? steps.front().tai_minus_utc_s
                                  : std::prev(after)->tai_minus_utc_s;
}

std::variant<KnownTaiScale, std::string> known_tai_scale() {
    const std::string path = core::system_leap_second_list();
    std::string reason;
    if (std::ifstream file(path, std::ios::binary); file) {
        std::ostringstream text;
        text << file.rdbuf();
        auto parsed = core::parse_leap_seconds(text.str());
        if (auto* table = std::get_if<core::LeapSecondTable>(&parsed)) {
            std::string caveat;
            // An expired list is still used, only with a caveat. The text is built before the
            // table is moved from.
            if (core::realtime_ns() / ns_per_s >= table->expires_unix_s) {
                caveat = path + " expired on " + core::utc_date_text(table->expires_unix_s) +
                         "; a leap second announced since is missing from it";
            }
            return KnownTaiScale{TaiScale::listed(std::move(*table)), caveat};
        }
        reason = path + ": " + std::get<std::string>(parsed);
    } else {
        reason = path + " cannot be read: " + std::strerror(errno);
    }
    // Reached when the list cannot be opened or parsed. If the kernel has a count, the reason
    // collected above is dropped and no caveat is given.
    if (const std::optional<std::int64_t> kernel = core::kernel_tai_offset()) {
        return KnownTaiScale{TaiScale::fixed(*kernel), {}};
    }
    return reason + ", and the kernel's TAI offset is not set";
}

}  // namespace tools::monitor
