#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Observation.h"
#include "wire/opentrackio/Packet.h"

namespace wire::opentrackio {

// Puts the samples of one source together from their segments, which may come in any order
// and more than once. The caller keys sources (by sender address, say) and feeds each
// source's segments, headers already checked by `read_header`, to that source's reassembler.
// Not thread-safe; the memory it holds is bounded (see `max_buffered_bytes`).
//
// The policy:
// - A segment joins the pending sample of its sequence number, or starts one. Segments summed
//   as different versions may join one sample: the sample's `summed_as` says what all of them
//   are summed as, for the reader to judge once it knows the version the payload claims.
// - A sample is complete when its last segment has come and its segments cover every byte
//   before the end exactly once; it is handed back, and every pending sample with an earlier
//   sequence number (serially: up to 32767 behind) is given up, as a later one completed.
// - Ignored, and counted by `ignored_segments`: a segment of one of the last
//   `remembered_samples` samples completed or given up, and a repeat of a segment held
//   (same offset, length and bytes).
// - A sample is given up at once when one of its segments disagrees with the others (another
//   encoding, a second different end, overlapping bytes, a segment after the end, an empty
//   segment that is not the last), reaches beyond `max_payload_size`, or would be its
//   `max_segments_per_sample + 1`-th; and the pending sample that began first is given up when
//   a segment would start a sample beyond `max_pending_samples`.
// Every sample given up counts in `dropped_samples` and comes back as an `incomplete_sample`
// fault saying why, apart by whether its segments disagreed or some never came.
class Reassembler {
    struct Segment {
        std::uint32_t offset;
        std::string bytes;
    };

    struct Pending {
        std::uint16_t sequence;
        Encoding encoding;
        SummedAs summed_as;              // what every segment held is summed as
        std::optional<std::size_t> end;  // known once the last segment came
        std::size_t held = 0;            // bytes in `segments`
        std::vector<Segment> segments;   // by offset, none overlapping
    };

public:
    static constexpr std::size_t max_pending_samples = 4;
    static constexpr std::size_t max_payload_size = std::size_t{1} << 20;  // 1 MiB
    static constexpr std::size_t max_segments_per_sample = 2048;
    static constexpr std::size_t remembered_samples = 64;
    // What the pending samples hold at most: their bytes and their segment records.
    static constexpr std::size_t max_buffered_bytes =
        max_pending_samples * (max_payload_size + max_segments_per_sample * sizeof(Segment));

    struct Sample {
        std::uint16_t sequence;
        Encoding encoding;
        SummedAs summed_as;  // what every one of its segments is summed as
        std::string payload;
    };

    struct Outcome {
        std::optional<Sample> completed;  // the sample this segment completed
        // One `incomplete_sample` per sample given up: in `dropped` where its segments
        // disagree, which is the sender's fault; in `missing` where some never came (a later
        // sample completed first, or too many were pending), which may be the network's.
        std::vector<wire::Fault> dropped;
        std::vector<wire::Fault> missing;
    };

    // `segment` is the datagram after the header that `header` was read from.
    Outcome add(const Header& header, std::string_view segment);

    std::uint64_t dropped_samples() const { return _dropped; }
    std::uint64_t ignored_segments() const { return _ignored; }
    std::size_t pending_samples() const { return _pending.size(); }
    // The payload bytes and segment records held for pending samples.
    std::size_t buffered_bytes() const;

private:
    Pending* pending(std::uint16_t sequence);
    bool remembered(std::uint16_t sequence) const;
    void finish(std::uint16_t sequence);
    // `disagreed`: its segments disagree, rather than some never came.
    void give_up(std::size_t index, const std::string& why, Outcome& outcome, bool disagreed);
    Sample completed(std::size_t index, Outcome& outcome);

    std::vector<Pending> _pending;  // in the order they began
    std::array<std::uint16_t, remembered_samples> _finished{};
    std::size_t _finished_count = 0;  // up to `remembered_samples`
    std::size_t _finished_next = 0;   // where the next finished sample goes
    std::uint64_t _dropped = 0;
    std::uint64_t _ignored = 0;
};

}  // namespace wire::opentrackio
