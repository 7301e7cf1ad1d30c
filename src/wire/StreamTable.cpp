/*
 * Sorts datagrams into numbered streams by listening address, source, format and identity. read()
 * finds or makes the sender's entry, has its DatagramReader decode the bytes, then assigns each
 * message or fault a stream. Segments that arrive before their sender has a stream are counted as
 * waiting, and are reported through `joined` when a sample is read, too many wait, the sender is
 * evicted or settle() is called. The record read() returns is reused, so it holds only until the
 * next call.
 */
#include "wire/StreamTable.h"

#include <algorithm>

namespace wire {

std::string StreamKey::source_text() const { return others ? "other sources" : source.text(); }

std::string StreamKey::format_text() const {
    return format ? std::string(format_name(*format)) : std::string();
}

std::string StreamKey::title() const {
    std::string title = source_text() + " -> " + listen.text();
    const std::string named = identity.text();
    // A FreeD stream of camera 5 ends in "freed 5", while a text stream without an identity shows
    // its addresses alone, as does the shared stream of others, which has no format.
    if (format && (*format != Format::text || !named.empty())) {
        title += "  " + format_text() + (named.empty() ? "" : " " + named);
    }
    return title;
}

StreamTable::StreamTable(std::optional<Format> forced,
                         std::optional<opentrackio::ProtocolVersion> version)
    : _forced(forced), _version(version) {}

std::size_t StreamTable::buffered_bytes() const {
    std::size_t bytes = 0;
    for (const auto& [key, sender] : _senders) {
        bytes += sender.reader.buffered_bytes();
    }
    return bytes;
}

StreamTable::Sender& StreamTable::_sender(const SenderKey& key) {
    // This count of calls is the clock for eviction: the sender with the lowest last_used has been
    // idle longest.
    ++_reads;
    // A run of datagrams from one sender skips the map lookup. The kept pointer relies on a map
    // whose elements stay in place when others are added.
    if (_last_sender == nullptr || key != _last_key) {
        auto found = _senders.find(key);
        if (found == _senders.end()) {
            if (_senders.size() >= max_senders) {
                const auto oldest = std::min_element(
                    _senders.begin(), _senders.end(), [](const auto& a, const auto& b) {
                        return a.second.last_used < b.second.last_used;
                    });
                // Settled before the erase, or its waiting count would be lost. Only OpenTrackIO
                // leaves segments waiting, hence the default format.
                _settle(oldest->first, oldest->second, _forced.value_or(Format::opentrackio));
                _senders.erase(oldest);
                ++_evicted;
            }
            found = _senders.try_emplace(key, DatagramReader(_forced, _version)).first;
        }
        _last_key = key;
        _last_sender = &found->second;
    }
    _last_sender->last_used = _reads;
    return *_last_sender;
}

StreamTable::StreamId StreamTable::_stream_of(const SenderKey& sender_key, Sender& sender,
                                              Format format, const Identity& identity) {
    // A sender that keeps to one format and identity is answered from its last lookup, without
    // building a key.
    if (sender.last && sender.last->format == format && sender.last->identity == identity) {
        return sender.last->stream;
    }
    StreamKey key{sender_key.first, false, sender_key.second, format, identity};
    StreamId id = 0;
    if (const auto found = _ids.find(key); found != _ids.end()) {
        id = found->second;
    } else if (_keys.size() < max_streams) {
        // An ID is its key's index in _keys, so each new ID must be followed by exactly one push
        // to keep the two in step.
        id = StreamId(_keys.size());
        _ids.emplace(key, id);
        _keys.push_back(key);
    } else {
        // Beyond the bound: every new stream is its address's others, made even then, as there
        // is one per listening address at most.
        ++_overflowed;
        const StreamKey others{sender_key.first, true, {}, std::nullopt, {}};
        // The size serves as the ID only if the entry is new; otherwise the existing ID stands and
        // nothing is pushed.
        const auto [at, made] = _ids.try_emplace(others, StreamId(_keys.size()));
        if (made) {
            _keys.push_back(others);
        }
        return at->second;  // not cached, so that each datagram of it counts
    }
    sender.last = Sender::Last{format, identity, id};
    return id;
}

void StreamTable::_settle(const SenderKey& key, Sender& sender, Format format) {
    if (sender.waiting == 0) {
        return;
    }
    // No decoded sample has named a source for these segments, so they go to the stream with an
    // empty identity.
    _datagram.joined.push_back({key.first, key.second, _stream_of(key, sender, format, {}),
                                sender.waiting, sender.waiting_incomplete});
    sender.waiting = 0;
    sender.waiting_incomplete = 0;
}

const StreamTable::Datagram& StreamTable::read(net::Endpoint listen, net::Endpoint source,
                                               std::string_view bytes, std::int64_t time_ns) {
    Datagram& datagram = _datagram;
    // Cleared before _sender() is called, since that may evict another sender and add its waiting
    // count to `joined`.
    datagram.joined.clear();
    datagram.reads.clear();
    const SenderKey key{listen, source};
    Sender& sender = _sender(key);
    DatagramReader::Result result = sender.reader.read(bytes);

    datagram.format = result.format;
    datagram.header = result.header;
    datagram.kind = result.kind;
    datagram.reason = result.reason;
    datagram.has_own = result.has_own;
    datagram.incomplete_samples = result.incomplete_samples;
    datagram.segment = 0;
    datagram.message_ns = time_ns;
    if (const auto& header = result.header;
        header && !(header->segment_offset == 0 && header->last_segment)) {
        datagram.segment = opentrackio::segment_place(*header, sender.full_segment);
        // The last segment may be shorter than the rest, so it does not set the full length.
        if (!header->last_segment) {
            sender.full_segment = header->payload_length;
        }
        const auto started =
            std::find_if(sender.sample_starts.begin(), sender.sample_starts.end(),
                         [&](const auto& start) { return start.first == header->sequence; });
        // Every segment of a sample takes the arrival time of the first one seen: two of sequence
        // 7 arriving at 100 and 130 both get 100. A stored time of 0 counts as no match, so a
        // zeroed slot does not pass for sequence 0.
        if (started != sender.sample_starts.end() && started->second != 0) {
            datagram.message_ns = started->second;
        } else {
            // The slots are used in rotation, so a new sample overwrites the oldest start.
            sender.sample_starts[sender.next_start] = {header->sequence, time_ns};
            sender.next_start = (sender.next_start + 1) % sender.sample_starts.size();
        }
    }
    std::optional<StreamId>& latest = sender.latest[std::size_t(result.format)];
    // A datagram that starts like no format from a sender that already has a stream of the
    // format it was read as is that stream's, damaged on the way (its first bytes), not
    // another program's: it is refused there, as any damaged datagram of the stream is.
    if (datagram.kind == DatagramReader::Kind::other && latest && result.has_own) {
        datagram.kind = DatagramReader::Kind::refused;
    }
    for (DatagramReader::Read& read : result.reads) {
        const auto* observation = std::get_if<Observation>(&read.decoded);
        StreamId stream = 0;
        if (observation != nullptr) {
            stream = _stream_of(key, sender, result.format, observation->identity);
            latest = stream;
        } else if (latest) {
            stream = *latest;
        } else {
            // A fault names no source, so without an earlier stream it goes to the one with an
            // empty identity. That stream is not made the latest, so later segments still wait for
            // a decoded sample.
            stream = _stream_of(key, sender, result.format, {});
        }
        datagram.reads.push_back({std::move(read.decoded), stream});
    }

    datagram.stream.reset();
    if (result.has_own && !datagram.reads.empty()) {
        datagram.stream = datagram.reads.back().stream;
        // Only a decoded sample or constants message claims the waiting segments; a fault leaves
        // them waiting.
        if (datagram.own_observation() != nullptr) {
            if (sender.waiting > 0) {
                datagram.joined.push_back(
                    {listen, source, *datagram.stream, sender.waiting, sender.waiting_incomplete});
                sender.waiting = 0;
                sender.waiting_incomplete = 0;
            }
        }
    } else if (latest) {
        datagram.stream = latest;
    } else if (sender.waiting < max_waiting) {
        // The datagram's stream stays empty here, and this count is what later credits it to one.
        ++sender.waiting;
        sender.waiting_incomplete += result.incomplete_samples;
    } else {
        // With a bound above zero, segments are waiting here, so _settle() adds an entry and
        // back() is valid. This datagram is not in that entry's count; it takes the stream
        // directly.
        _settle(key, sender, result.format);
        datagram.stream = datagram.joined.back().stream;
    }
    return datagram;
}

std::vector<StreamTable::Joined> StreamTable::settle() {
    _datagram.joined.clear();
    for (auto& [key, sender] : _senders) {
        // This may add streams but leaves _senders itself unchanged, so the iteration stays valid.
        _settle(key, sender, _forced.value_or(Format::opentrackio));
    }
    // The list is moved out to the caller; read() and settle() both clear it before using it
    // again.
    return std::move(_datagram.joined);
}

}  // namespace wire
