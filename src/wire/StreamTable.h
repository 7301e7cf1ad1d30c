#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/Endpoint.h"
#include "wire/DatagramReader.h"
#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/opentrackio/Packet.h"

namespace wire {

// A stream of datagrams: where they arrived, who sent them, their format and the camera or
// source their messages name (none for the text format, which names none, and for datagrams
// that could not be read). Numbers only; reports write them out.
struct StreamKey {
    net::Endpoint listen;
    // The stream of every sender beyond the table's bound, one per listening address; it has
    // no sender or format of its own and comes after every other stream of its address.
    bool others = false;
    net::Endpoint source;
    std::optional<Format> format = Format::text;
    Identity identity;

    // clang-tidy 14 takes the 0 that a defaulted <=> compares with for a null pointer.
    auto operator<=>(const StreamKey&) const = default;  // NOLINT(modernize-use-nullptr)

    std::string source_text() const;  // "127.0.0.1:50583", or "other sources"
    std::string format_text() const;  // "text", or "" for the other sources
    // "127.0.0.1:50583 -> 127.0.0.1:7000", with "  freed 5" for a format other than text or a
    // named camera or source; "other sources -> 127.0.0.1:7000".
    std::string title() const;
};

// Which stream each datagram belongs to, for every tool that receives: each sender (its
// address and port, and the address it arrived at) has a wire::DatagramReader of its own,
// which reads each datagram in its format (or in the one forced) and puts OpenTrackIO
// segments together. A datagram belongs to the stream of its sender, its format and the
// identity its message names. One that names none (refused by its decoder, or a segment of a
// sample still to come) belongs to its sender's latest stream of its format; while its sender
// has had none, a refused one makes the stream of no identity, and a segment waits for the
// first sample's identity and is then told to join that stream (so no segment makes a stream
// of its own before its sample names one).
//
// Bounds, so that a flood of new senders or identities leaves memory flat:
// - at most `max_streams` streams; a new one beyond them is its listening address's "others"
//   stream, and each datagram that lands there for that reason is counted (`overflowed`);
// - at most `max_senders` readers, each holding at most what wire::opentrackio::Reassembler
//   bounds; a new sender takes the place of the one heard from least recently, counted
//   (`evicted_senders`), whose waiting datagrams join its stream with no identity;
// - at most `max_waiting` datagrams wait per sender; the next one settles the wait, and they
//   join its stream with no identity.
// Plain data, used from one thread.
class StreamTable {
public:
    static constexpr std::size_t max_streams = 1024;
    static constexpr std::size_t max_senders = 64;
    static constexpr std::size_t max_waiting = 4096;

    using StreamId = std::uint32_t;

    // Datagrams that waited, with no stream, and belong to `stream` from now on.
    struct Joined {
        net::Endpoint listen;  // their sender's listening address ...
        net::Endpoint source;  // ... and address
        StreamId stream;
        std::uint64_t count;
        // Samples given up, some of their segments missing, as these datagrams came.
        std::uint64_t incomplete = 0;
    };

    // One datagram read, valid until the next read.
    struct Datagram {
        Format format = Format::text;
        // An OpenTrackIO datagram's header, once found sound; read once, in the reader.
        std::optional<opentrackio::Header> header;
        // Its place among its message's datagrams, from 0, as the sender numbers them
        // (opentrackio::segment_place); 0 for a whole message.
        std::size_t segment = 0;
        // When its message began to arrive: for a segment, when the first segment of its
        // sample came (among its sender's latest few samples); else when it came itself.
        std::int64_t message_ns = 0;
        // A whole sample, whole constants, a segment of a sample still to come, or refused.
        DatagramReader::Kind kind = DatagramReader::Kind::refused;
        std::string_view reason;  // why it was refused, as its decoder names it
        // The messages and faults it gives, in order, each with its stream: an
        // `incomplete_sample` for every sample given up because its segments disagree, then
        // its own unless it is a segment of a sample still to come.
        struct Read {
            Decoded decoded;
            StreamId stream = 0;
        };
        std::vector<Read> reads;
        bool has_own = true;  // the last of `reads` is the datagram's own
        // Samples given up because some of their segments never came: lost, not malformed.
        std::size_t incomplete_samples = 0;
        // The stream the datagram itself counts in: its own read's, else its sender's latest
        // of its format; none while it waits for its sender's first sample.
        std::optional<StreamId> stream;
        // Waiting datagrams that join a stream now: its sender's, when this datagram gave the
        // first identity or settled the wait; an evicted sender's.
        std::vector<Joined> joined;

        // Its own message or fault, if it has one.
        const Decoded* own() const {
            return has_own && !reads.empty() ? &reads.back().decoded : nullptr;
        }
        // Its own message, if it has one and was read.
        const Observation* own_observation() const {
            const Decoded* decoded = own();
            return decoded != nullptr ? std::get_if<Observation>(decoded) : nullptr;
        }
    };

    // Reads each datagram in the format its first bytes say, or in `forced`; OpenTrackIO
    // samples each as the version it names, or as `version`.
    explicit StreamTable(std::optional<Format> forced = std::nullopt,
                         std::optional<opentrackio::ProtocolVersion> version = std::nullopt);

    // The datagram `bytes` from `source`, received at `listen` at `time_ns` (on any clock).
    const Datagram& read(net::Endpoint listen, net::Endpoint source, std::string_view bytes,
                         std::int64_t time_ns = 0);

    // Ends every wait: what still waits joins its sender's stream with no identity.
    std::vector<Joined> settle();

    std::size_t size() const { return _keys.size(); }
    const StreamKey& key(StreamId stream) const { return _keys[stream]; }

    std::uint64_t overflowed() const { return _overflowed; }
    std::uint64_t evicted_senders() const { return _evicted; }
    // The bytes held for samples still being put together, by every sender.
    std::size_t buffered_bytes() const;

private:
    using SenderKey = std::pair<net::Endpoint, net::Endpoint>;  // listen, source
    struct Sender {
        explicit Sender(DatagramReader reader) : reader(std::move(reader)) {}

        DatagramReader reader;
        std::uint64_t last_used = 0;
        // Its latest message's stream, by format (wire::format_names' order).
        std::array<std::optional<StreamId>, format_names.size()> latest;
        std::uint64_t waiting = 0;
        std::uint64_t waiting_incomplete = 0;  // samples given up as the waiting ones came
        std::size_t full_segment = 0;  // the length of its latest segment that was not the last
        // When the first segment of each of its latest samples came, by header sequence.
        std::array<std::pair<std::uint16_t, std::int64_t>, 8> sample_starts{};
        std::size_t next_start = 0;
        // Its latest datagram's stream, found again without a lookup.
        struct Last {
            Format format;
            Identity identity;
            StreamId stream;
        };
        std::optional<Last> last;
    };

    Sender& _sender(const SenderKey& key);
    StreamId _stream_of(const SenderKey& sender_key, Sender& sender, Format format,
                        const Identity& identity);
    void _settle(const SenderKey& key, Sender& sender, Format format);

    std::optional<Format> _forced;
    std::optional<opentrackio::ProtocolVersion> _version;
    std::map<SenderKey, Sender> _senders;
    SenderKey _last_key;
    Sender* _last_sender = nullptr;  // the map's nodes stay put
    std::uint64_t _reads = 0;
    std::map<StreamKey, StreamId> _ids;
    std::vector<StreamKey> _keys;
    std::uint64_t _overflowed = 0;
    std::uint64_t _evicted = 0;
    Datagram _datagram;
};

}  // namespace wire
