#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "core/FrameGrid.h"
#include "core/Rate.h"

namespace engine {

// When a stream's samples fall due, as offsets from its sample 0: at its rate, sample n at
// n·den/num seconds, computed from n alone so that no error builds up however long it runs
// (where sample 0 falls a fraction of a nanosecond after a whole one, as on a frame grid, the
// offsets are the floors from that exact start, so that every sample stays on the grid); or,
// for a capture sent again, at the offsets the capture recorded, divided by a speed, ending
// after the last or starting over one mean interval later. Immutable once made; its
// calls are safe from any thread.
class Timeline {
public:
    explicit Timeline(core::Rate rate = {}) : _rate(rate) {}

    // The recorded offsets (nanoseconds, from 0, never decreasing, at least one), sent `speed`
    // times as fast (above 0). `rate` is the capture's mean rate, which spaces streams' starts.
    static Timeline recorded(std::shared_ptr<const std::vector<std::int64_t>> offsets_ns,
                             double speed, bool loop, core::Rate rate);

    core::Rate rate() const { return _rate; }

    // The same timeline at its rate on a frame grid, its sample 0 `num`/`den` of a nanosecond
    // after the whole nanosecond it is placed at (num < den): sample n's offset is then
    // ceil(num/den + n·D·1e9/N) ns, the first nanosecond at or after its exact time.
    Timeline starting_at_fraction(std::uint64_t num, std::uint64_t den) const;

    // Sample n's offset from sample 0 in nanoseconds; none once the timeline has ended.
    std::optional<std::int64_t> offset_ns(std::uint64_t n) const;

private:
    core::Rate _rate;
    std::uint64_t _start_fraction_num = 0;  // of a nanosecond, over _start_fraction_den
    std::uint64_t _start_fraction_den = 1;
    bool _on_grid = false;                                         // offsets rounded up, not down
    std::shared_ptr<const std::vector<std::int64_t>> _offsets_ns;  // none: from the rate
    long double _speed = 1.0L;
    bool _loop = false;
};

// When every stream's messages fall due, on whatever clock the caller keeps: the monotonic
// clock when sending live, a virtual one when writing a capture. Sample n of a stream falls
// due at its timeline's offset for n, scaled by the stream's drift; a constants message every
// constants interval. A stream whose timeline has ended schedules nothing more, its constants
// neither. Streams start in slots a millisecond or more apart, so that many spread over the
// period instead of all falling due at one instant, and each slot's streams still go out
// together; except a stream aligned to a frame grid (house sync), whose sample 0 falls on the
// grid's first point at or after the start, as every genlocked tracker's would, so that each
// of its samples is exactly on its timeline from there. Plain data, used from one thread.
class Timetable {
public:
    struct Stream {
        Timeline timeline;
        double drift_ppm = 0.0;  // the stream's clock runs this much fast (above 0) or slow
        std::int64_t constants_interval_ns = 0;     // zero: the stream has no constants message
        std::optional<core::FrameGrid> frame_grid;  // none: started in a slot
    };

    explicit Timetable(std::vector<Stream> streams);

    // Places sample 0 of every stream at or after `start_ns`. `tai_offset_ns` is TAI less the
    // caller's clock, which a stream with a frame grid needs: std::invalid_argument without.
    void start(std::int64_t start_ns, std::optional<std::int64_t> tai_offset_ns = std::nullopt);

    // Adds a stream after the others, its sample 0 due at `start_ns`; gives its index.
    std::size_t add(Stream stream, std::int64_t start_ns);

    // When sample 0 of `stream` falls due.
    std::int64_t start_ns(std::size_t stream) const { return _streams[stream].t0_ns; }

    // When the next message is due; none once every stream's timeline has ended.
    std::optional<std::int64_t> next_ns() const;

    struct Due {
        std::int64_t due_ns;
        std::size_t stream;
        bool sample;          // else the constants message
        std::uint64_t index;  // the stream's sample number, or its constants message's
    };

    // The earliest message due by `now_ns`, if any; the stream's next one is scheduled.
    std::optional<Due> take(std::int64_t now_ns);

private:
    struct Event {
        std::int64_t due_ns;
        std::uint64_t order;  // keeps events due at the same time in the order they were made
        std::size_t stream;
        bool sample;
        std::uint64_t index;

        bool operator>(const Event& other) const {
            return std::pair(due_ns, order) > std::pair(other.due_ns, other.order);
        }
    };
    struct Scheduled {
        Stream settings;
        std::int64_t t0_ns = 0;
        std::uint64_t next_sample = 0;
        std::uint64_t next_constants = 1;
        bool ended = false;
    };

    void _schedule(std::size_t stream, bool sample);

    std::vector<Scheduled> _streams;
    std::uint64_t _order = 0;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> _due;
};

}  // namespace engine
