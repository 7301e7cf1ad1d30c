#include "TimecodeCheck.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <numeric>
#include <vector>

namespace tools::monitor {

namespace {

using wire::opentrackio::Timecode;
using Object = nlohmann::ordered_json;

constexpr std::uint64_t sequence_numbers = std::uint64_t{1} << 32;  // timing.sequenceNumber
constexpr std::int64_t ns_per_second = 1'000'000'000;

std::optional<std::uint64_t> whole_member(const Object& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0) {
        return std::nullopt;
    }
    return found->get<std::uint64_t>();
}

// {"num": N, "denom": D} with both above 0.
std::optional<core::Rate> rational_member(const Object& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) {
        return std::nullopt;
    }
    const auto num = whole_member(*found, "num");
    const auto den = whole_member(*found, "denom");
    if (!num || !den || *num == 0 || *den == 0) {
        return std::nullopt;
    }
    return core::Rate{*num, *den};
}

// The frame labels of a frame rate: whole frames a second, rounded up, and how many frame
// numbers each minute but every tenth leaves out.
struct Counting {
    std::uint64_t base;
    std::uint64_t dropped;

    explicit Counting(const Timecode& timecode)
        : base((timecode.rate.num + timecode.rate.den - 1) / timecode.rate.den),
          dropped(timecode.drop_frame ? base / 15 : 0) {}

    std::uint64_t frames_a_day() const { return 86'400 * base - dropped * (24 * 60 - 24 * 6); }

    std::uint64_t frame_of(const Timecode& timecode) const {
        const std::uint64_t minutes = std::uint64_t(timecode.hours) * 60 + timecode.minutes;
        return (minutes * 60 + std::uint64_t(timecode.seconds)) * base +
               std::uint64_t(timecode.frames) - dropped * (minutes - minutes / 10);
    }

    // The label of frame `frame`, as wire::opentrackio::timecode_at() counts it.
    Timecode label_of(std::uint64_t frame, Timecode like) const {
        wire::opentrackio::label_frame(frame, like);
        return like;
    }
};

// The sample's timecode as it sent it, and its sampleRate; none without a whole timecode.
std::optional<Timecode> timecode_of(const wire::Observation& sample,
                                    std::optional<core::Rate>& sample_rate) {
    if (!sample.details) {
        return std::nullopt;
    }
    const auto timing = sample.details->find("timing");
    if (timing == sample.details->end() || !timing->is_object()) {
        return std::nullopt;
    }
    sample_rate = rational_member(*timing, "sampleRate");
    const auto found = timing->find("timecode");
    if (found == timing->end() || !found->is_object()) {
        return std::nullopt;
    }
    const auto hours = whole_member(*found, "hours");
    const auto minutes = whole_member(*found, "minutes");
    const auto seconds = whole_member(*found, "seconds");
    const auto frames = whole_member(*found, "frames");
    const auto rate = rational_member(*found, "frameRate");
    if (!hours || !minutes || !seconds || !frames || !rate || *hours > 23 || *minutes > 59 ||
        *seconds > 59 || *frames > 119) {
        return std::nullopt;
    }
    Timecode timecode;
    timecode.hours = int(*hours);
    timecode.minutes = int(*minutes);
    timecode.seconds = int(*seconds);
    timecode.frames = int(*frames);
    // In lowest terms, as the labels it is compared with have it: 24000000/1000000 is 24/1.
    const std::uint64_t divisor = std::gcd(rate->num, rate->den);
    timecode.rate = {rate->num / divisor, rate->den / divisor};
    // A sample that leaves dropFrame out counts as the sender labels its rate.
    const auto drop = found->find("dropFrame");
    timecode.drop_frame = drop != found->end() && drop->is_boolean()
                              ? drop->get<bool>()
                              : rate->den == 1001 && (rate->num == 30000 || rate->num == 60000);
    if (const auto sub_frame = whole_member(*found, "subFrame")) {
        timecode.sub_frame = std::uint32_t(*sub_frame);
    }
    return timecode;
}

// Samples to a frame: the sample rate over the frame rate, where that is whole; none without
// a sample rate, as a frame may then hold several samples unseen.
std::optional<std::uint64_t> samples_per_frame(const std::optional<core::Rate>& sample_rate,
                                               const Timecode& timecode) {
    if (!sample_rate) {
        return std::nullopt;
    }
    const std::uint64_t samples = sample_rate->num * timecode.rate.den;
    const std::uint64_t frames = sample_rate->den * timecode.rate.num;
    if (samples < frames || samples % frames != 0) {
        return std::nullopt;
    }
    return samples / frames;
}

// Whether `sent` is `expected`; a sub-frame the sample leaves out is taken as any.
bool same_timecode(const Timecode& sent, const Timecode& expected) {
    return sent.hours == expected.hours && sent.minutes == expected.minutes &&
           sent.seconds == expected.seconds && sent.frames == expected.frames &&
           sent.rate.num == expected.rate.num && sent.rate.den == expected.rate.den &&
           sent.drop_frame == expected.drop_frame &&
           (!sent.sub_frame || *sent.sub_frame == expected.sub_frame.value_or(0));
}

std::string sequence_text(const wire::Observation& sample) {
    return sample.sequence ? "sequence " + std::to_string(*sample.sequence) : "a sample";
}

void note_first(std::string& first, const std::string& example) {
    if (first.empty()) {
        first = example;
    }
}

}  // namespace

std::string timecode_text(const Timecode& timecode) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", timecode.hours, timecode.minutes,
                  timecode.seconds, timecode.drop_frame ? ';' : ':', timecode.frames);
    std::string written = text;
    if (timecode.sub_frame) {
        written += '.' + std::to_string(*timecode.sub_frame);
    }
    return written;
}

void TimecodeCheck::add(const wire::Observation& sample) {
    std::optional<core::Rate> sample_rate;
    const std::optional<Timecode> timecode = timecode_of(sample, sample_rate);
    if (!timecode) {
        return;
    }
    ++_figures.checked;
    _check_step(sample, *timecode, samples_per_frame(sample_rate, *timecode));
    if (sample_rate) {
        _check_timestamp(sample, *timecode, *sample_rate);
    }
}

void TimecodeCheck::_check_step(const wire::Observation& sample, const Timecode& timecode,
                                std::optional<std::uint64_t> per_frame) {
    // Without its place in its frame, a sample's timecode says nothing of the next one's.
    if (!per_frame || (*per_frame > 1 && !timecode.sub_frame) ||
        timecode.sub_frame.value_or(0) >= *per_frame) {
        _previous.reset();
        _in_step.reset();
        return;
    }
    const Counting counting(timecode);
    const Previous current{
        counting.frame_of(timecode) * *per_frame + timecode.sub_frame.value_or(0), sample.sequence,
        timecode};
    const std::uint64_t day = counting.frames_a_day() * *per_frame;
    // Where `current` is expected after `before`, by the sequence; none when it is no later.
    const auto expected_after = [&](const Previous& before) -> std::optional<std::uint64_t> {
        if (before.timecode.rate != timecode.rate ||
            before.timecode.drop_frame != timecode.drop_frame) {
            return std::nullopt;
        }
        std::uint64_t step = 1;
        if (before.sequence && sample.sequence) {
            step = (*sample.sequence + sequence_numbers - *before.sequence) % sequence_numbers;
            if (step == 0 || step >= sequence_numbers / 2) {
                return std::nullopt;
            }
        }
        return (before.position + step) % day;
    };
    if (!_previous) {
        _previous = _in_step = current;
        return;
    }
    const std::optional<std::uint64_t> expected = expected_after(*_previous);
    if (!expected) {
        // A copy or a late sample is let be; a sample at another frame rate starts afresh.
        if (_previous->timecode.rate != timecode.rate ||
            _previous->timecode.drop_frame != timecode.drop_frame) {
            _previous = _in_step = current;
        }
        return;
    }
    // A sample back in step with the stream after one that was not (a single wrong
    // timecode) is no second fault; neither is midnight.
    const std::optional<std::uint64_t> resumed =
        _in_step ? expected_after(*_in_step) : std::nullopt;
    if (current.position == *expected || current.position == resumed ||
        (current.position == 0 && timecode.sub_frame.value_or(0) == 0 &&
         current.position != _previous->position)) {
        _in_step = current;
    } else if (current.position == _previous->position) {
        ++_figures.repeated;
        note_first(_figures.first_repeated, sequence_text(sample) + ": " + timecode_text(timecode) +
                                                " again, as the sample before");
    } else {
        Timecode label = counting.label_of(*expected / *per_frame, timecode);
        if (*per_frame > 1) {
            label.sub_frame = std::uint32_t(*expected % *per_frame);
        }
        ++_figures.skipped;
        note_first(_figures.first_skipped, sequence_text(sample) + ": " + timecode_text(timecode) +
                                               " after " + timecode_text(_previous->timecode) +
                                               ", expected " + timecode_text(label));
    }
    _previous = current;
}

void TimecodeCheck::_check_timestamp(const wire::Observation& sample, const Timecode& timecode,
                                     core::Rate sample_rate) {
    if (!sample.timestamp) {
        return;
    }
    const std::int64_t stamped_ns = std::int64_t(sample.timestamp->seconds) * ns_per_second +
                                    std::int64_t(sample.timestamp->nanoseconds);
    std::optional<std::int64_t> tai_ns;
    if (_tai_minus_utc_s) {
        tai_ns = *_tai_minus_utc_s * ns_per_second;
    }
    // Once settled, the stream's own timescale; before, TAI (PTP's) where known, then UTC.
    std::vector<std::int64_t> offsets;
    if (_timescale_offset_ns) {
        offsets.push_back(*_timescale_offset_ns);
    } else {
        if (tai_ns) {
            offsets.push_back(*tai_ns);
        }
        offsets.push_back(0);
    }
    for (const std::int64_t offset : offsets) {
        const auto expected = wire::opentrackio::timecode_at(stamped_ns - offset, sample_rate);
        if (expected && same_timecode(timecode, *expected)) {
            _timescale_offset_ns = offset;
            return;
        }
    }
    ++_figures.disagreeing;
    if (!_figures.first_disagreeing.empty()) {
        return;
    }
    const std::int64_t offset = offsets.front();
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%llu.%09u",
                  static_cast<unsigned long long>(sample.timestamp->seconds),
                  sample.timestamp->nanoseconds);
    const auto expected = wire::opentrackio::timecode_at(stamped_ns - offset, sample_rate);
    _figures.first_disagreeing =
        sequence_text(sample) + ": " + timecode_text(timecode) + ", where sampleTimestamp " +
        stamp +
        (offset == 0 ? " on UTC"
                     : " on TAI, less " + std::to_string(offset / ns_per_second) + " s,") +
        " gives " + (expected ? timecode_text(*expected) : std::string("no timecode"));
}

std::optional<TimecodeFigures> TimecodeCheck::figures() const {
    if (_figures.checked == 0) {
        return std::nullopt;
    }
    return _figures;
}

}  // namespace tools::monitor
