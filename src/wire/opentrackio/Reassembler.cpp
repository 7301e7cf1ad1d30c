/*
 * Turns one source's segments into whole payloads. add() finds or starts the pending sample of a
 * segment's sequence number, checks the segment against those held, then stores it, and hands the
 * payload back once the bytes held reach the known end. A sample leaves `_pending` through
 * completed() or give_up(), and both record its number with finish(), so that remembered() can
 * turn away stragglers that would otherwise start it afresh. Both also erase from `_pending`, so
 * references and indices into it do not outlive a call to either.
 */
#include "wire/opentrackio/Reassembler.h"

#include <algorithm>

namespace wire::opentrackio {

namespace {

// Whether sample `earlier` comes before `later` in serial order: at most 32767 behind.
bool before(std::uint16_t earlier, std::uint16_t later) {
    // Cutting the difference to 16 bits carries the order across the wrap: from 65534 to 1 is 3,
    // so 65534 comes first. At a distance of exactly 32768 neither number is before the other.
    const auto behind = std::uint16_t(later - earlier);
    return behind != 0 && behind < 0x8000;
}

std::string sample_label(std::uint16_t sequence) { return "sample " + std::to_string(sequence); }

}  // namespace

std::size_t Reassembler::buffered_bytes() const {
    std::size_t bytes = 0;
    for (const Pending& sample : _pending) {
        // Counts the records allocated, not just those in use, so spare vector capacity shows up
        // too.
        bytes += sample.held + sample.segments.capacity() * sizeof(Segment);
    }
    return bytes;
}

// The pointer is into `_pending` and holds only until a sample is added or erased.
Reassembler::Pending* Reassembler::pending(std::uint16_t sequence) {
    const auto found = std::find_if(_pending.begin(), _pending.end(),
                                    [&](const Pending& p) { return p.sequence == sequence; });
    return found == _pending.end() ? nullptr : &*found;
}

bool Reassembler::remembered(std::uint16_t sequence) const {
    // Only the filled slots are searched: the unused ones hold 0, which would make sequence number
    // 0 look finished from the start.
    return std::find(_finished.begin(), _finished.begin() + std::ptrdiff_t(_finished_count),
                     sequence) != _finished.begin() + std::ptrdiff_t(_finished_count);
}

// A ring: once all slots are filled, the next number overwrites the oldest and the count stays
// put.
void Reassembler::finish(std::uint16_t sequence) {
    _finished[_finished_next] = sequence;
    _finished_next = (_finished_next + 1) % remembered_samples;
    _finished_count = std::min(_finished_count + 1, remembered_samples);
}

void Reassembler::give_up(std::size_t index, const std::string& why, Outcome& outcome,
                          bool disagreed) {
    // A reference into `_pending`, so the message and finish() must be done with it before the
    // erase below.
    const Pending& sample = _pending[index];
    std::string detail =
        sample_label(sample.sequence) + " given up with " + std::to_string(sample.held) + " bytes";
    detail += sample.end ? " of " + std::to_string(*sample.end) : " and no last segment";
    (disagreed ? outcome.dropped : outcome.missing)
        .push_back(wire::Fault{fault_reason("incomplete_sample"), detail + ": " + why});
    finish(sample.sequence);
    _pending.erase(_pending.begin() + std::ptrdiff_t(index));
    ++_dropped;
}

Reassembler::Sample Reassembler::completed(std::size_t index, Outcome& outcome) {
    Pending done = std::move(_pending[index]);
    _pending.erase(_pending.begin() + std::ptrdiff_t(index));
    finish(done.sequence);
    // Runs from the back, so an erase in give_up() shifts only entries already looked at. It
    // starts after the completed sample is erased, as that moved the indices.
    for (std::size_t i = _pending.size(); i-- > 0;) {
        if (before(_pending[i].sequence, done.sequence)) {
            give_up(i, sample_label(done.sequence) + " completed first", outcome, false);
        }
    }
    Sample sample{done.sequence, done.encoding, done.summed_as, {}};
    // Joining the pieces in order is enough: they are sorted by offset without overlap, and their
    // sizes add up to the end, so there can be no gap.
    sample.payload.reserve(done.held);
    for (const Segment& segment : done.segments) {
        sample.payload += segment.bytes;
    }
    return sample;
}

Reassembler::Outcome Reassembler::add(const Header& header, std::string_view segment) {
    Outcome outcome;
    if (remembered(header.sequence)) {
        ++_ignored;
        return outcome;
    }
    if (!pending(header.sequence)) {
        // Room is made before the new sample goes in, so the count never passes the limit. Index 0
        // is the sample that began first, whatever its sequence number.
        if (_pending.size() == max_pending_samples) {
            give_up(0, "more than " + std::to_string(max_pending_samples) + " samples pending",
                    outcome, false);
        }
        _pending.push_back(Pending{header.sequence, header.encoding, {}, std::nullopt, 0, {}});
    }
    // Looked up again because push_back may have moved the vector's contents; the index is what
    // give_up() and completed() take.
    const auto index = std::size_t(pending(header.sequence) - _pending.data());
    Pending& sample = _pending[index];

    const std::size_t begin = header.segment_offset;
    const std::size_t end = begin + segment.size();
    // The first segment held at or after `begin`: the candidate for a repeat, the right-hand
    // neighbour and the place to insert.
    const auto next = std::lower_bound(
        sample.segments.begin(), sample.segments.end(), begin,
        [](const Segment& held, std::size_t offset) { return held.offset < offset; });
    // Matching bytes that now claim to be the last are a repeat only if the end is already known
    // to be there; otherwise they go on to the checks below.
    if (next != sample.segments.end() && next->offset == begin && next->bytes == segment &&
        (!header.last_segment || sample.end == end)) {
        ++_ignored;
        return outcome;
    }

    const auto at = "the segment at " + std::to_string(begin) + " ";
    std::string conflict;
    if (header.encoding != sample.encoding) {
        conflict = at + "names another encoding";
    } else if (end > max_payload_size) {
        conflict = at + "ends beyond " + std::to_string(max_payload_size) + " bytes";
    } else if (segment.empty() && !header.last_segment) {
        conflict = at + "is empty and not the last";
    } else if (header.last_segment && sample.end && *sample.end != end) {
        conflict = at + "ends the sample at " + std::to_string(end) + ", not " +
                   std::to_string(*sample.end);
    } else if (!header.last_segment && sample.end && end >= *sample.end) {
        conflict = at + "reaches past the last segment";
    } else if (header.last_segment && !sample.segments.empty() &&
               sample.segments.back().offset + sample.segments.back().bytes.size() > end) {
        conflict = at + "is the last, but bytes after it came";
    } else if ((next != sample.segments.end() && next->offset < end) ||
               (next != sample.segments.begin() &&
                std::prev(next)->offset + std::prev(next)->bytes.size() > begin)) {
        // Looking at the two neighbours is enough, as the segments held are sorted and disjoint.
        // With 0-1000 and 2000-3000 held, 900-1100 fits before 2000 but starts inside the first.
        conflict = at + "overlaps another";
    } else if (sample.segments.size() == max_segments_per_sample) {
        conflict = "more than " + std::to_string(max_segments_per_sample) + " segments";
    }
    if (!conflict.empty()) {
        // The outcome may by now also hold the oldest sample in `missing`, if this segment's
        // sample needed its place.
        give_up(index, conflict, outcome, true);
        return outcome;
    }

    // `next` is still valid, as nothing has touched the segments since the search, and inserting
    // there keeps them sorted.
    sample.segments.insert(next, Segment{header.segment_offset, std::string(segment)});
    sample.held += segment.size();
    sample.summed_as = sample.summed_as & header.summed_as;
    if (header.last_segment) {
        sample.end = end;
    }
    if (sample.end && sample.held == *sample.end) {
        // `sample` refers to an erased entry after this call.
        outcome.completed = completed(index, outcome);
    }
    return outcome;
}

}  // namespace wire::opentrackio
