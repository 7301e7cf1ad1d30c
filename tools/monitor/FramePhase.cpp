/*
 * Gathers the phase of a stream's samples within the video frame and tallies them into frames and
 * into a simulated receiver's reads. Each sample updates the offset history, the histogram and two
 * SlotTally counters, one of them fed with the time shifted by the receiver delay. The report
 * copies the running counts and works out percentiles from the history only when asked.
 */
#include "FramePhase.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tools::monitor {

// Slots 5, 5, 8, 7 show the cases: the second 5 makes slot 5 crowded, with one extra; 8 adds two
// empty slots, 6 and 7; the late 7 counts in slot 8, which becomes crowded too. That leaves
// slots() 4, empty 2, crowded 2, extra 2.
void SlotTally::add(std::int64_t slot) {
    if (!_latest) {
        _first = slot;
        _latest = slot;
        _in_latest = 1;
        return;
    }
    if (slot > *_latest) {
        _empty += std::uint64_t(slot - *_latest - 1);
        _latest = slot;
        _in_latest = 1;
        return;
    }
    ++_in_latest;
    ++_extra;
    // Tested for exactly 2, so that a third sample in the slot does not count the slot again.
    if (_in_latest == 2) {
        ++_crowded;
    }
}

FramePhase::FramePhase(FrameClock clock, std::int64_t receiver_delay_ns)
    : _clock(clock), _receiver_delay_ns(receiver_delay_ns) {}

FrameClock::Place FramePhase::add(std::int64_t tai_ns) {
    const FrameClock::Place place = _clock.place(tai_ns);
    ++_samples;
    _offsets.push_back(place.offset);
    if (_offsets.size() > phase_history) {
        _offsets.pop_front();
    }
    ++_histogram[_clock.bin(place, FramePhaseReport::bins)];
    _frames.add(place.frame);
    // The read at tick n less the delay takes what arrived before it: a sample goes to the
    // read of the tick after its time plus the delay, which is the frame that time is in.
    _reads.add(_clock.place(tai_ns + _receiver_delay_ns).frame);
    return place;
}

FramePhaseReport FramePhase::report() const {
    FramePhaseReport report;
    report.frame_rate = _clock.rate();
    report.frame_ms = _clock.frame_ms();
    report.receiver_delay_ms = double(_receiver_delay_ns) / 1e6;
    report.samples = _samples;
    report.histogram = _histogram;
    report.frames = _frames.slots();
    report.frames_without_sample = _frames.empty();
    report.frames_with_two_or_more = _frames.crowded();
    report.receiver_reads = _reads.slots();
    report.receiver_repeats = _reads.empty();
    report.receiver_skipped = _reads.extra();
    // Without samples the spreads stay unset; front() and back() below need at least one offset.
    if (_offsets.empty()) {
        return report;
    }
    // Sorted in a copy, as _offsets must keep arrival order for add() to drop the oldest.
    std::vector<std::int64_t> sorted(_offsets.begin(), _offsets.end());
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&sorted](double fraction) {
        // With 10 samples, p50 has rank 5 and reads index 4; p99 has rank ceil(9.9) = 10 and reads
        // index 9.
        const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())));
        return FrameClock::Place{0, sorted[std::max<std::size_t>(rank, 1) - 1]};
    };
    // The frame is 0 throughout because fraction() and offset_ms() read only the offset. The order
    // here must match the fields of Spread, which are filled by position.
    const FrameClock::Place places[] = {
        at(0.01), at(0.5), at(0.99), {0, sorted.front()}, {0, sorted.back()}};
    const auto spread = [&places](auto measure) {
        return FramePhaseReport::Spread{measure(places[0]), measure(places[1]), measure(places[2]),
                                        measure(places[3]), measure(places[4])};
    };
    report.phase = spread([this](const FrameClock::Place& p) { return _clock.fraction(p); });
    report.phase_ms = spread([this](const FrameClock::Place& p) { return _clock.offset_ms(p); });
    report.phase_samples = sorted.size();
    return report;
}

}  // namespace tools::monitor
