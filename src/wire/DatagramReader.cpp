/*
 * Picks a format for a datagram, hands it to that format's decoder and classifies the outcome from
 * the last entry in the result's reads. FreeD and text datagrams stand alone, while OpenTrackIO
 * ones may be segments that the reassembler holds from call to call. _read_opentrackio() tells
 * read() through has_own whether that last entry belongs to the datagram itself.
 */
#include "wire/DatagramReader.h"

#include "wire/freed/Message.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/opentrackio/Packet.h"
#include "wire/text/Decoder.h"

namespace wire {

DatagramReader::DatagramReader(std::optional<Format> forced,
                               std::optional<opentrackio::ProtocolVersion> version)
    : _forced(forced), _version(version) {}

DatagramReader::Result DatagramReader::read(std::string_view datagram) {
    Result result;
    result.format = _forced.value_or(detect_format(datagram));
    switch (result.format) {
        case Format::freed:
            result.reads.push_back({result.format, freed::decode(datagram)});
            break;
        case Format::opentrackio:
            _read_opentrackio(datagram, result);
            break;
        case Format::text:
            result.reads.push_back({result.format, text::decode(datagram)});
            break;
    }
    // Skipped for a segment, whose kind _read_opentrackio() has already set. Its reads may be
    // empty or end in the fault of a dropped sample, so back() must not be taken then.
    if (result.has_own) {
        const Decoded& own = result.reads.back().decoded;
        if (const auto* fault = std::get_if<Fault>(&own)) {
            result.kind = Kind::refused;
            result.reason = fault->reason;
        } else {
            result.kind = std::get<Observation>(own).kind == Observation::Kind::sample
                              ? Kind::sample
                              : Kind::constants;
        }
    }
    // Comes last because it overrides the kind set from the text decoder's result; the reason
    // recorded above stays.
    if (!_forced && !claims_a_format(datagram)) {
        result.kind = Kind::other;
    }
    return result;
}

void DatagramReader::_read_opentrackio(std::string_view datagram, Result& result) {
    constexpr Format format = Format::opentrackio;
    std::vector<Read>& reads = result.reads;
    auto header = opentrackio::read_header(datagram);
    if (auto* fault = std::get_if<Fault>(&header)) {
        reads.push_back({format, std::move(*fault)});
        return;
    }
    const auto& checked = result.header.emplace(std::get<opentrackio::Header>(header));
    if (checked.segment_offset == 0 && checked.last_segment) {
        // A whole sample needs no putting together, and so cannot be confused with another
        // source's segments of the same sequence number from the same address.
        reads.push_back(
            {format, opentrackio::decode_payload(datagram.substr(opentrackio::header_size),
                                                 checked.encoding, {checked.summed_as, _version})});
        return;
    }
    opentrackio::Reassembler::Outcome outcome =
        _reassembler.add(checked, datagram.substr(opentrackio::header_size));
    // These go in before a completed sample, since read() takes the last entry for the datagram's
    // own.
    for (Fault& dropped : outcome.dropped) {
        reads.push_back({format, std::move(dropped)});
    }
    // Samples with missing segments are only counted; unlike the dropped ones, they add no fault
    // to the reads.
    result.incomplete_samples += outcome.missing.size();
    if (outcome.completed) {
        reads.push_back({format, opentrackio::decode_payload(
                                     outcome.completed->payload, outcome.completed->encoding,
                                     {outcome.completed->summed_as, _version})});
    } else {
        result.kind = Kind::segment;
        result.has_own = false;
    }
}

}  // namespace wire
