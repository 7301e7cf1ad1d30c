/*
 * Reads each incoming datagram with a reader kept for its pair of listening and sending endpoints,
 * and assigns it to a numbered input stream. read() first decodes, then settles the sender's
 * current identity, and only then looks up the stream, since the identity is part of what tells
 * streams apart. Refused datagrams are assigned and counted as well, with their reasons tallied.
 */
#include "InputSources.h"

#include <variant>

#include "wire/opentrackio/Packet.h"

namespace tools::relay {

namespace {

// The segment number and sequence of an OpenTrackIO datagram whose header is sound.
void read_segment(std::string_view datagram, InputSources::Reading& reading) {
    const auto read = wire::opentrackio::read_header(datagram);
    const auto* header = std::get_if<wire::opentrackio::Header>(&read);
    if (header == nullptr) {
        return;
    }
    // A segment before the last gives its place as offset over length: offset 2800 with 1400 bytes
    // is segment 2. The length test also keeps the division from meeting a zero.
    if (!header->last_segment && header->payload_length > 0) {
        reading.segment = header->segment_offset / header->payload_length;
    } else {
        reading.segment = header->segment_offset;
    }
    // The header's sequence only fills a gap; one that came with the decoded sample stays.
    if (!reading.meaning.sequence) {
        reading.meaning.sequence = header->sequence;
    }
}

}  // namespace

InputSources::Reading InputSources::read(net::Endpoint listen, net::Endpoint sender_endpoint,
                                         std::string_view datagram) {
    const SenderKey key{listen, sender_endpoint};
    Sender& sender = _sender(key);
    const wire::DatagramReader::Result result = sender.reader.read(datagram);

    Reading reading;
    reading.kind = result.kind;
    if (result.kind == wire::DatagramReader::Kind::refused) {
        reading.malformed = result.reason;
        // Looked up first, so that a new string is made only for a reason not met before.
        auto counted = _reasons.find(result.reason);
        if (counted == _reasons.end()) {
            counted = _reasons.emplace(std::string(result.reason), 0).first;
        }
        ++counted->second;
    } else if (result.has_own && !result.reads.empty()) {
        if (const auto* own = std::get_if<wire::Observation>(&result.reads.back().decoded)) {
            reading.meaning = *own;
            sender.identity = own->identity;
        }
    }
    // A datagram that brings no sample of its own takes the identity of the sender's latest
    // sample, and so falls into the same stream if the format is the same.
    reading.meaning.identity = sender.identity;
    if (result.format == wire::Format::opentrackio) {
        read_segment(datagram, reading);
    }
    reading.stream = _stream_of(key, sender, result.format);
    Stream& stream = _streams[reading.stream];
    ++stream.received;
    stream.malformed += reading.malformed.empty() ? 0 : 1;
    return reading;
}

InputSources::Sender& InputSources::_sender(const SenderKey& key) {
    // Datagrams in a row from one sender skip the map. _last_sender points into _senders, so the
    // entry must neither move nor be erased while it is remembered.
    if (_last_sender == nullptr || key != _last_key) {
        auto found = _senders.find(key);
        if (found == _senders.end()) {
            found = _senders.emplace(key, Sender{wire::DatagramReader(_forced), {}, {}}).first;
        }
        _last_key = key;
        _last_sender = &found->second;
    }
    return *_last_sender;
}

std::uint32_t InputSources::_stream_of(const SenderKey& key, Sender& sender, wire::Format format) {
    std::map<wire::Identity, std::uint32_t>& known = sender.streams[std::size_t(format)];
    if (const auto found = known.find(sender.identity); found != known.end()) {
        return found->second;
    }
    const std::string name = key.second.text() + " -> " + key.first.text();
    const std::string identity = sender.identity.text();
    // The new number is the size of _streams before the push below, and so the index of the entry
    // pushed. Identities that differ but have the same text share a number; the sender's own map
    // then saves building these strings again.
    const auto [at, made] =
        _stream_numbers.try_emplace({name, format, identity}, std::uint32_t(_streams.size()));
    if (made) {
        _streams.push_back({name, format, identity, 0, 0});
    }
    known.emplace(sender.identity, at->second);
    return at->second;
}

}  // namespace tools::relay
