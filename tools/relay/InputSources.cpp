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
    if (!header->last_segment && header->payload_length > 0) {
        reading.segment = header->segment_offset / header->payload_length;
    } else {
        reading.segment = header->segment_offset;
    }
    if (!reading.meaning.sequence) {
        reading.meaning.sequence = header->sequence;
    }
}

}  // namespace

InputSources::Reading InputSources::read(net::Endpoint listen, net::Endpoint sender_endpoint,
                                         std::string_view datagram) {
    Sender& sender = _senders
                         .try_emplace({listen, sender_endpoint},
                                      Sender{wire::DatagramReader(_forced), wire::Identity{}})
                         .first->second;
    const wire::DatagramReader::Result result = sender.reader.read(datagram);

    Reading reading;
    reading.kind = result.kind;
    if (result.kind == wire::DatagramReader::Kind::refused) {
        reading.malformed = result.reason;
        ++_reasons[std::string(result.reason)];
    } else if (result.has_own && !result.reads.empty()) {
        if (const auto* own = std::get_if<wire::Observation>(&result.reads.back().decoded)) {
            reading.meaning = *own;
            sender.identity = own->identity;
        }
    }
    reading.meaning.identity = sender.identity;
    if (result.format == wire::Format::opentrackio) {
        read_segment(datagram, reading);
    }
    const std::string name = sender_endpoint.text() + " -> " + listen.text();
    reading.stream = _stream_of(name, result.format, sender.identity.text());
    Stream& stream = _streams[reading.stream];
    ++stream.received;
    stream.malformed += reading.malformed.empty() ? 0 : 1;
    return reading;
}

std::uint32_t InputSources::_stream_of(const std::string& sender, wire::Format format,
                                       const std::string& identity) {
    const auto [at, made] =
        _stream_numbers.try_emplace({sender, format, identity}, std::uint32_t(_streams.size()));
    if (made) {
        _streams.push_back({sender, format, identity, 0, 0});
    }
    return at->second;
}

}  // namespace tools::relay
