#include "wire/opentrackio/Timecode.h"

#include <numeric>

namespace wire::opentrackio {

namespace {

constexpr std::uint64_t ns_per_second = 1'000'000'000;
constexpr std::uint64_t seconds_per_day = 86'400;
constexpr std::uint64_t highest_frames_per_second = 120;  // frames run 0-119

// Samples at `num`/`den` a second since midnight, before `day_ns`: floor(day_ns·num/den/1e9)
// in 64 bits, for num below 2^31 and den below 2^32.
std::uint64_t samples_before(std::uint64_t day_ns, std::uint64_t num, std::uint64_t den) {
    const std::uint64_t whole_seconds = day_ns / ns_per_second;
    const std::uint64_t ns = day_ns % ns_per_second;
    const std::uint64_t scaled = whole_seconds * num;  // below 86400·2^31
    return scaled / den + ((scaled % den) * ns_per_second + ns * num) / (den * ns_per_second);
}

// Samples per timecode frame for a rate above 120 a second, preferring a whole frame rate.
std::uint64_t samples_per_frame(std::uint64_t num, std::uint64_t den) {
    const std::uint64_t least =
        (num + highest_frames_per_second * den - 1) / (highest_frames_per_second * den);
    if (least <= 1) {
        return 1;
    }
    for (std::uint64_t k = least; k <= 2 * least; ++k) {
        if (num % (den * k) == 0) {
            return k;
        }
    }
    return least;
}

}  // namespace

std::optional<Timecode> timecode_at(std::int64_t unix_ns, core::Rate rate) {
    if (unix_ns < 0 || rate.num == 0 || rate.den == 0 || rate.num > largest_rational_num ||
        rate.den > largest_rational_den) {
        return std::nullopt;
    }
    const std::uint64_t divisor = std::gcd(rate.num, rate.den);
    const std::uint64_t num = rate.num / divisor;
    const std::uint64_t den = rate.den / divisor;

    const std::uint64_t per_frame = samples_per_frame(num, den);
    const std::uint64_t frame_divisor = std::gcd(num, den * per_frame);
    Timecode timecode;
    timecode.rate.num = num / frame_divisor;
    timecode.rate.den = den * per_frame / frame_divisor;
    if (timecode.rate.den > largest_rational_den) {
        return std::nullopt;
    }

    // Due times are rounded down to the nanosecond: one nanosecond more puts a sample due at
    // the very start of a frame in that frame, not in the one before.
    const std::uint64_t day_ns = std::uint64_t(unix_ns) % (seconds_per_day * ns_per_second) + 1;
    const std::uint64_t sample = samples_before(day_ns, num, den);
    if (per_frame > 1) {
        timecode.sub_frame = std::uint32_t(sample % per_frame);
    }
    timecode.drop_frame =
        timecode.rate.den == 1001 && (timecode.rate.num == 30000 || timecode.rate.num == 60000);
    label_frame(sample / per_frame, timecode);
    return timecode;
}

void label_frame(std::uint64_t frame, Timecode& timecode) {
    if (timecode.rate.num == 0 || timecode.rate.den == 0) {
        return;  // no frames to count
    }
    const std::uint64_t base = (timecode.rate.num + timecode.rate.den - 1) / timecode.rate.den;
    if (timecode.drop_frame) {
        // Frame numbers 0 to `dropped - 1` are left out of every minute but each tenth.
        const std::uint64_t dropped = base / 15;
        const std::uint64_t per_ten_minutes = 600 * base - 9 * dropped;
        const std::uint64_t per_short_minute = 60 * base - dropped;
        const std::uint64_t tens = frame / per_ten_minutes;
        const std::uint64_t rest = frame % per_ten_minutes;
        const std::uint64_t short_minutes =
            rest < dropped ? 0 : (rest - dropped) / per_short_minute;
        frame += dropped * (9 * tens + short_minutes);
    }
    timecode.frames = int(frame % base);
    timecode.seconds = int(frame / base % 60);
    timecode.minutes = int(frame / (base * 60) % 60);
    timecode.hours = int(frame / (base * 3600) % 24);
}

}  // namespace wire::opentrackio
