#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TruthTable.h"
#include "ValueFaultFigures.h"
#include "common/Json.h"
#include "net/Endpoint.h"
#include "wire/StreamTable.h"
#include "wire/opentrackio/Packet.h"

namespace tools::monitor {

// What a run's datagrams did on their way, judged against the truth file the sender wrote:
// each datagram received is matched to the truth's row for it, and per stream (destination
// and camera) the losses, copies, reorderings, corruptions and delays observed stand beside
// those the truth's rows say were done; values other than the truth's, datagrams the truth
// does not list and latencies are reported too. Plain data, used from one thread; memory
// grows with the truth file, not with what arrives.
//
// Matching: a datagram that begins as none of the formats (wire::claims_a_format, read with no
// format forced) is none of the run's, and only counted, unless the row of its destination sent
// closest to it, within `match_window_ns`, is one the truth corrupted that has not arrived: a
// byte flipped in its first ones. A datagram sent to a destination no row names is unknown.
// Otherwise it is looked
// up by its destination and
// - its sequence number (the text format's counter, OpenTrackIO's header sequence), and for
//   a segment of a segmented OpenTrackIO sample, which segment it is: its place
//   (wire::opentrackio::segment_place) for a segment that is not the last; the last one is
//   the sample's last row. Each segment is a datagram of its own, as the truth's rows are; the
//   sample a segment completes is compared with that segment's row, which holds the sample's
//   values;
// - else (FreeD, the text format's constants) what it says: its decoded camera ID and values,
//   equal to a row's.
// Where several rows fit (sequence numbers that wrapped, FreeD samples alike), the one sent
// closest in time to its arrival is taken. A datagram that fits no row that way (refused by
// its decoder, or with a wrong value) is matched to the row of its destination (and camera,
// where it names one) sent closest in time, within `match_window_ns`, and counts as
// corrupted; beyond that window it is unknown.
//
// Times: `received_ns` must be on the clock the truth's times are on: CLOCK_MONOTONIC for a
// live run; for a capture that tracking-data-send -w wrote, the capture's own times,
// as the truth's are the same virtual clock there.
//
// Missing: a datagram the truth says went out of which no copy arrived. Beyond the truth's own
// losses nothing may go missing, unless the verdict allows a share of each stream's datagrams
// to the network; a capture a tool wrote on its virtual clock has no network, and is judged
// with no allowance. Only a watched stream's missing datagrams count: one whose destination
// was listened to (see listened()), or, for a capture, one to whose destination the capture
// holds a datagram (a recording of some of a run's ports holds only theirs).
//
// Latency: a datagram's first arrival counted both from its due time (what a receiver sees:
// the sender's own lateness and delays included) and from the send of the copy that left last
// before it arrived (the path's own).
//
// Value faults: where the truth has the columns of a run whose tracker faulted its values on
// purpose, each stream's samples are measured against the ideal values (ValueFaultFigures),
// kind by kind. They are no failure: a sample is judged by the values sent, as any other.
class Verdict {
public:
    // Datagram counts of one stream: what the truth's rows say was done beside what arrived.
    struct Counts {
        std::uint64_t sent = 0;        // truth: rows taken; observed: datagrams received
        std::uint64_t lost = 0;        // datagrams of which no copy was taken / arrived
        std::uint64_t duplicated = 0;  // copies beyond the first taken / arrived
        // taken after / arrived after a datagram of the stream that is due later
        std::uint64_t reordered = 0;
        // truth: taken with a byte flipped (its copy too); observed: refused by the reader or
        // read with other values than the truth's
        std::uint64_t corrupted = 0;
        // truth: taken "delayed" or "held back", and sent more than `late_after_ns` after its
        // due time; observed: arrived more than `late_after_ns` after its due time
        std::uint64_t delayed = 0;
    };

    // What may be missing beyond the truth's losses: none (0, a capture on the sender's own
    // clock), or a share of each stream's datagrams sent, from 0 to 1, lost on the network.
    struct Allowance {
        double missing_share = 0.0;
    };

    // How far from its row's send time a datagram that fits no row by its contents may arrive
    // and still be taken as that row's, corrupted.
    static constexpr std::int64_t match_window_ns = 100'000'000;

    // `late_after_ns`: how late after its due time a datagram counts as delayed. 0 suits a
    // capture on the sender's virtual clock, where a datagram on time arrives at its due time
    // to the nanosecond; a live run needs room for the sender's own lateness, and then a
    // delay below that room goes uncounted.
    Verdict(TruthTable truth, std::int64_t late_after_ns, Allowance allowance);
    // With no allowance: nothing may go missing.
    Verdict(TruthTable truth, std::int64_t late_after_ns);

    // The addresses a live monitor listened on, the destinations it watched; an address
    // 0.0.0.0 stands for every address on its port.
    void listened(std::vector<net::Endpoint> endpoints) { _listened = std::move(endpoints); }

    // Marks the verdict failed: the capture it was read from is damaged, and what followed the
    // damage (`reason`) could not be judged.
    void capture_damaged(std::string reason) { _damage = std::move(reason); }

    // One datagram received: the destination it was sent to, its bytes, when it arrived and
    // what a wire::StreamTable made of it.
    void observe(net::Endpoint destination, std::string_view bytes, std::int64_t received_ns,
                 const wire::StreamTable::Datagram& result);

    // Whether a datagram arrived that the truth does not list, or with other values than the
    // truth says a correct receiver reads when the truth did not corrupt it; whether more of a
    // stream's datagrams are missing than the allowance lets go; whether the capture is damaged.
    bool failed() const;

    // Every stream's counts and latencies, the unknown datagrams and the first differences.
    Json json() const;

    // A datagram that arrived: when its truth row says it was sent, how long after that its
    // first copy arrived (from the send of the copy that left last before it), and how long
    // after its due time.
    struct Latency {
        std::int64_t sent_ns;
        std::int64_t latency_ns;
        std::int64_t from_due_ns;
    };
    // Each stream's latencies, in the order of the truth's streams and rows.
    std::vector<std::vector<Latency>> latencies() const;
    // The same in a few lines, one per stream, then the differences; ends with a line end.
    std::string text() const;

    // What the value faults the truth marks did, measured from the samples that arrived; none
    // for a truth without value faults. Refers to this verdict's truth: alive while it is.
    std::optional<ValueFaultFigures> value_faults() const;

    // A stream's counts, in the order of the truth's streams, for callers that check them.
    const Counts& truth_counts(std::size_t stream) const { return _streams[stream].truth; }
    const Counts& observed_counts(std::size_t stream) const { return _streams[stream].observed; }

private:
    // One datagram the truth lists: its row and the row of its copy, if it had one.
    struct Datagram {
        std::uint32_t row = 0;  // the original's; its copy's where only the copy is listed
        std::uint32_t copy_row = no_row;
        std::uint32_t meaning_row = 0;  // the row of its message that holds what it says
        std::uint32_t arrivals = 0;
        bool sent = false;                        // the system took it or its copy
        bool last = true;                         // the last datagram of its message
        bool differed = false;                    // a copy arrived refused or with other values
        TrackerSaid said = TrackerSaid::nothing;  // by the first copy that completed a sample
        std::int64_t latency_ns = 0;              // of its first arrival, from its send
        std::int64_t from_due_ns = 0;             // of its first arrival, from its due time
        static constexpr std::uint32_t no_row = UINT32_MAX;
    };

    // Where the rows of one destination are found by what a datagram holds.
    struct Key {
        std::uint64_t destination;  // address << 16 | port
        std::uint64_t contents;     // the sequence number, or a hash of what the message says
        std::uint32_t segment;      // `whole` for a message's only or last datagram
        std::int64_t sent_ns;
        std::uint32_t datagram;
        // clang-tidy 14 takes the 0 that a defaulted <=> compares with for a null pointer.
        auto operator<=>(const Key&) const = default;  // NOLINT(modernize-use-nullptr)
    };
    static constexpr std::uint32_t whole = UINT32_MAX;

    struct Stream {
        Counts truth;
        Counts observed;
        std::uint64_t differing = 0;  // values other than the truth's, not corrupted on purpose
        std::uint64_t arrived = 0;    // datagrams of which at least one copy arrived
        std::uint64_t datagrams = 0;  // that the truth lists
        std::uint64_t sent = 0;       // that the truth lists as sent, at least one copy
        std::array<std::int64_t, 3> last_position{INT64_MIN, 0, 0};  // the latest due arrived
    };

    // One field that differs, or the reason a datagram was refused (`field` empty).
    struct Difference {
        std::uint32_t stream;
        std::uint32_t row;
        std::string field;
        std::optional<double> truth;
        std::optional<double> received;
        std::string refused;
    };

    struct Unknown {
        net::Endpoint destination;
        std::int64_t received_ns;
        std::size_t size;
    };

    // The datagram a received one is by what it holds: its OpenTrackIO header if it has one,
    // else its own message; and of the camera it names itself, if it names one.
    std::optional<std::uint32_t> _by_contents(net::Endpoint destination,
                                              const wire::opentrackio::Header* header,
                                              std::size_t place, const wire::Observation* own,
                                              std::string_view identity,
                                              std::int64_t received_ns) const;
    // The datagram of the destination (and camera) sent closest to `received_ns`.
    std::optional<std::uint32_t> _by_time(net::Endpoint destination, std::string_view identity,
                                          std::int64_t received_ns) const;
    void _arrive(std::uint32_t datagram, std::int64_t received_ns);
    // Notes that a datagram to `destination` was observed.
    void _see(net::Endpoint destination);
    void _check(std::uint32_t datagram, const wire::Observation* own, bool by_contents,
                const wire::StreamTable::Datagram& result);
    std::array<std::int64_t, 3> _position(const TruthRow& row) const;

    // Of each stream, the datagrams sent of which none arrived.
    std::vector<std::uint64_t> _missing() const;
    // Whether the stream's missing datagrams count: see the class comment.
    bool _watched(std::size_t stream) const;
    // Whether the stream misses more than the allowance lets go.
    bool _too_many_missing(std::size_t stream, std::uint64_t missing) const;

    TruthTable _truth;
    std::int64_t _late_after_ns;
    Allowance _allowance;
    std::optional<std::string> _damage;
    std::optional<std::vector<net::Endpoint>> _listened;
    // The truth's destinations, packed and sorted, and whether a datagram to each was observed.
    std::vector<std::uint64_t> _destinations;
    std::vector<bool> _destination_seen;
    std::vector<Datagram> _datagrams;
    std::vector<Key> _keys;     // sorted
    std::vector<Key> _by_send;  // sorted by destination and send time, `contents` 0
    std::vector<Stream> _streams;
    std::vector<Difference> _differences;  // the first few fields
    std::vector<Unknown> _unknown;         // the first few
    std::uint64_t _unknown_count = 0;
    std::uint64_t _other_count = 0;  // datagrams of no format, left out
};

}  // namespace tools::monitor
