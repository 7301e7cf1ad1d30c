/*
 * Turns one datagram into a list of reads, with decoded messages and faults side by side in it. A
 * format forced at construction wins; otherwise the format is detected afresh for each datagram.
 * Two of the formats give exactly one read per call and touch no state. OpenTrackIO has its header
 * checked first, then goes either straight to the payload decoder or through the reassembler,
 * which alone carries segments from one call to the next.
 */
#include "DatagramReader.h"

#include "wire/freed/Message.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/opentrackio/Packet.h"
#include "wire/text/Decoder.h"

DatagramReader::DatagramReader(std::optional<wire::Format> forced) : _forced(forced) {}

std::vector<DatagramReader::Read> DatagramReader::read(std::string_view datagram) {
    // value_or evaluates its argument first, so detection runs even with a forced format, and its
    // answer is then dropped.
    const wire::Format format = _forced.value_or(wire::detect_format(datagram));
    std::vector<Read> reads;
    switch (format) {
        case wire::Format::freed:
            reads.push_back({format, freed::decode(datagram)});
            break;
        case wire::Format::opentrackio:
            _read_opentrackio(datagram, reads);
            break;
        case wire::Format::text:
            reads.push_back({format, text_format::decode(datagram)});
            break;
    }
    return reads;
}

void DatagramReader::_read_opentrackio(std::string_view datagram, std::vector<Read>& reads) {
    constexpr wire::Format format = wire::Format::opentrackio;
    auto header = opentrackio::read_header(datagram);
    if (auto* fault = std::get_if<wire::Fault>(&header)) {
        reads.push_back({format, std::move(*fault)});
        return;
    }
    const auto& checked = std::get<opentrackio::Header>(header);
    if (checked.segment_offset == 0 && checked.last_segment) {
        // A whole sample needs no putting together, and so cannot be confused with another
        // source's segments of the same sequence number from the same address.
        reads.push_back({format, opentrackio::decode_payload(
                                     datagram.substr(opentrackio::header_size), checked.encoding)});
        return;
    }
    opentrackio::Reassembler::Outcome outcome =
        _reassembler.add(checked, datagram.substr(opentrackio::header_size));
    // Samples given up are reported before the one this datagram completes; a single call can give
    // both.
    for (wire::Fault& dropped : outcome.dropped) {
        reads.push_back({format, std::move(dropped)});
    }
    if (outcome.completed) {
        reads.push_back({format, opentrackio::decode_payload(outcome.completed->payload,
                                                             outcome.completed->encoding)});
    }
}
