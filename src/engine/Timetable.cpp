#include "engine/Timetable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace engine {

namespace {

constexpr std::int64_t slot_spacing_ns = 1'000'000;

// A stream clock that runs `drift_ppm` fast reaches an offset that much sooner.
std::int64_t drifted(std::int64_t offset_ns, double drift_ppm) {
    if (drift_ppm == 0.0) {
        return offset_ns;
    }
    return std::int64_t(std::llround(static_cast<long double>(offset_ns) * 1e6L /
                                     (1e6L + static_cast<long double>(drift_ppm))));
}

}  // namespace

Timeline Timeline::recorded(std::shared_ptr<const std::vector<std::int64_t>> offsets_ns,
                            double speed, bool loop, core::Rate rate) {
    Timeline timeline(rate);
    timeline._offsets_ns = std::move(offsets_ns);
    timeline._speed = static_cast<long double>(speed);
    timeline._loop = loop;
    return timeline;
}

Timeline Timeline::starting_at_fraction(std::uint64_t num, std::uint64_t den) const {
    Timeline timeline = *this;
    timeline._start_fraction_num = num;
    timeline._start_fraction_den = den;
    timeline._on_grid = true;
    return timeline;
}

std::optional<std::int64_t> Timeline::offset_ns(std::uint64_t n) const {
    if (!_offsets_ns) {
        const std::int64_t whole = core::sample_offset_ns(_rate, n);
        if (!_on_grid) {
            return whole;
        }
        // On a frame grid a sample leaves at the first nanosecond at or after its exact time,
        // so that one on a tick is never a fraction of a nanosecond before it, in the frame
        // before. From the whole nanosecond the start is placed at: ceil(a/A + b/B), a/A the
        // start's fraction and b/B what n·D·1e9/N leaves over its floor; 0 when both are 0,
        // 2 where a/A > 1 - b/B, that is a·B > A·(B - b), else 1. Each side is below 2^128.
        __extension__ using Wide = unsigned __int128;
        const auto over = std::uint64_t(Wide(n) * _rate.den * 1'000'000'000u % _rate.num);
        if (_start_fraction_num == 0 && over == 0) {
            return whole;
        }
        const bool beyond_one =
            Wide(_start_fraction_num) * _rate.num > Wide(_start_fraction_den) * (_rate.num - over);
        return whole + (beyond_one ? 2 : 1);
    }
    const std::vector<std::int64_t>& offsets = *_offsets_ns;
    const std::uint64_t count = offsets.size();
    if (!_loop && n >= count) {
        return std::nullopt;
    }
    // A loop lasts the recording's span and one mean interval more: span·count/(count-1).
    const auto span = static_cast<long double>(offsets.back());
    const long double loop_ns =
        count > 1 ? span * static_cast<long double>(count) / static_cast<long double>(count - 1)
                  : 0.0L;
    const std::uint64_t loops_before = n / count;
    const long double offset = static_cast<long double>(loops_before) * loop_ns +
                               static_cast<long double>(offsets[n % count]);
    return std::int64_t(std::llround(offset / _speed));
}

Timetable::Timetable(std::vector<Stream> streams) {
    _streams.reserve(streams.size());
    for (Stream& stream : streams) {
        _streams.push_back(Scheduled{std::move(stream)});
    }
}

void Timetable::start(std::int64_t start_ns, std::optional<std::int64_t> tai_offset_ns) {
    for (std::size_t i = 0; i < _streams.size(); ++i) {
        Scheduled& stream = _streams[i];
        if (const auto& grid = stream.settings.frame_grid) {
            if (!tai_offset_ns) {
                throw std::invalid_argument(
                    "a stream on a frame grid needs the clock's TAI offset");
            }
            const core::ExactTime first =
                grid->point(grid->first_at_or_after(start_ns + *tai_offset_ns));
            stream.t0_ns = first.ns - *tai_offset_ns;
            stream.settings.timeline = stream.settings.timeline.starting_at_fraction(
                first.fraction_num, first.fraction_den);
        } else {
            const std::int64_t period_ns =
                core::sample_offset_ns(stream.settings.timeline.rate(), 1);
            const auto slots = std::int64_t(std::clamp<std::size_t>(
                std::size_t(period_ns / slot_spacing_ns), 1, _streams.size()));
            stream.t0_ns = start_ns + period_ns * (std::int64_t(i) % slots) / slots;
        }
        _schedule(i, true);
        if (stream.settings.constants_interval_ns > 0) {
            _schedule(i, false);
        }
    }
}

std::size_t Timetable::add(Stream stream, std::int64_t start_ns) {
    const std::size_t index = _streams.size();
    _streams.push_back(Scheduled{std::move(stream)});
    _streams.back().t0_ns = start_ns;
    _schedule(index, true);
    if (_streams.back().settings.constants_interval_ns > 0) {
        _schedule(index, false);
    }
    return index;
}

void Timetable::_schedule(std::size_t index, bool sample) {
    Scheduled& stream = _streams[index];
    if (stream.ended) {
        return;
    }
    const std::uint64_t n = sample ? stream.next_sample : stream.next_constants;
    const std::optional<std::int64_t> offset =
        sample ? stream.settings.timeline.offset_ns(n)
               : std::optional(std::int64_t(n) * stream.settings.constants_interval_ns);
    if (!offset) {
        // Its constants message, already scheduled, goes too: the stream sends nothing more.
        stream.ended = true;
        std::vector<Event> kept;
        for (; !_due.empty(); _due.pop()) {
            if (_due.top().stream != index) {
                kept.push_back(_due.top());
            }
        }
        _due = decltype(_due)(std::greater<>(), std::move(kept));
        return;
    }
    _due.push(Event{stream.t0_ns + drifted(*offset, stream.settings.drift_ppm), _order++, index,
                    sample, n});
}

std::optional<std::int64_t> Timetable::next_ns() const {
    if (_due.empty()) {
        return std::nullopt;
    }
    return _due.top().due_ns;
}

std::optional<Timetable::Due> Timetable::take(std::int64_t now_ns) {
    if (_due.empty() || _due.top().due_ns > now_ns) {
        return std::nullopt;
    }
    const Event event = _due.top();
    _due.pop();
    Scheduled& stream = _streams[event.stream];
    ++(event.sample ? stream.next_sample : stream.next_constants);
    _schedule(event.stream, event.sample);
    return Due{event.due_ns, event.stream, event.sample, event.index};
}

}  // namespace engine
