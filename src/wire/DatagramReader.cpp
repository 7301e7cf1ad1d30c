#include "wire/DatagramReader.h"

#include "wire/freed/Message.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/opentrackio/Packet.h"
#include "wire/text/Decoder.h"

namespace wire {

DatagramReader::DatagramReader(std::optional<wire::Format> forced) : _forced(forced) {}

namespace {

std::string_view kind_of(const wire::Decoded& decoded) {
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        return fault->reason;
    }
    return std::get<wire::Observation>(decoded).kind == wire::Observation::Kind::sample
               ? "sample"
               : "constants";
}

}  // namespace

DatagramReader::Result DatagramReader::read(std::string_view datagram) {
    Result result;
    result.format = _forced.value_or(wire::detect_format(datagram));
    switch (result.format) {
        case wire::Format::freed:
            result.reads.push_back({result.format, wire::freed::decode(datagram)});
            break;
        case wire::Format::opentrackio:
            _read_opentrackio(datagram, result);
            break;
        case wire::Format::text:
            result.reads.push_back({result.format, wire::text::decode(datagram)});
            break;
    }
    result.has_own = result.kind.empty();
    if (result.has_own) {
        result.kind = kind_of(result.reads.back().decoded);
    }
    return result;
}

void DatagramReader::_read_opentrackio(std::string_view datagram, Result& result) {
    constexpr wire::Format format = wire::Format::opentrackio;
    std::vector<Read>& reads = result.reads;
    auto header = wire::opentrackio::read_header(datagram);
    if (auto* fault = std::get_if<wire::Fault>(&header)) {
        reads.push_back({format, std::move(*fault)});
        return;
    }
    const auto& checked = std::get<wire::opentrackio::Header>(header);
    if (checked.segment_offset == 0 && checked.last_segment) {
        // A whole sample needs no putting together, and so cannot be confused with another
        // source's segments of the same sequence number from the same address.
        reads.push_back(
            {format, wire::opentrackio::decode_payload(
                         datagram.substr(wire::opentrackio::header_size), checked.encoding)});
        return;
    }
    wire::opentrackio::Reassembler::Outcome outcome =
        _reassembler.add(checked, datagram.substr(wire::opentrackio::header_size));
    for (wire::Fault& dropped : outcome.dropped) {
        reads.push_back({format, std::move(dropped)});
    }
    if (outcome.completed) {
        reads.push_back({format, wire::opentrackio::decode_payload(outcome.completed->payload,
                                                                   outcome.completed->encoding)});
    } else {
        result.kind = "segment";
    }
}

}  // namespace wire
