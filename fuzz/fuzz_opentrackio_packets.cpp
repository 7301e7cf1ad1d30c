// OpenTrackIO datagrams and their reassembly. The input is a sequence of packets, each a
// control byte, a two-byte length and that many bytes (cut short at the input's end). The
// control byte may have the harness write the right length field (bit 0) and checksum
// (bit 1) into the packet, so that segments get past the header check to the Reassembler.
// Promises: a refused header names one of wire::opentrackio::fault_reasons with a printable
// one-line detail; an accepted one describes the bytes after it; the reassembler's held
// bytes and pending samples stay within their documented bounds, a completed sample fits
// max_payload_size, and each sample given up is an `incomplete_sample` with a printable
// detail.
#include <algorithm>
#include <variant>
#include <vector>

#include "Check.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Reassembler.h"

namespace {

using wire::opentrackio::Reassembler;

void check_fault(const wire::Fault& fault, std::string_view packet) {
    const auto& reasons = wire::opentrackio::fault_reasons;
    fuzz::expect(std::find(reasons.begin(), reasons.end(), fault.reason) != reasons.end(),
                 "the reason is one of fault_reasons", packet);
    fuzz::expect_reason(fault.detail, packet);
}

// The packet, with the length field and the checksum as the control byte asks, in a copy of
// exactly its size, so that a read past its end is caught rather than reading the next one.
std::vector<char> packet_copy(std::string_view packet, unsigned control) {
    std::vector<char> bytes(packet.begin(), packet.end());
    if (bytes.size() < wire::opentrackio::header_size) {
        return bytes;
    }
    if ((control & 1U) != 0) {
        const auto length = static_cast<unsigned>(bytes.size() - wire::opentrackio::header_size);
        const unsigned last = static_cast<unsigned char>(bytes[12]) & 0x80U;
        bytes[12] = static_cast<char>(last | ((length >> 8) & 0x7FU));
        bytes[13] = static_cast<char>(length & 0xFFU);
    }
    if ((control & 2U) != 0) {
        const std::uint16_t sum =
            wire::opentrackio::packet_checksum(std::string_view(bytes.data(), bytes.size()), 256);
        bytes[14] = static_cast<char>(sum >> 8);
        bytes[15] = static_cast<char>(sum & 0xFFU);
    }
    return bytes;
}

void feed(Reassembler& reassembler, std::string_view packet, std::string_view input) {
    const auto header = wire::opentrackio::read_header(packet);
    if (const auto* fault = std::get_if<wire::Fault>(&header)) {
        check_fault(*fault, packet);
        return;
    }
    const auto& read = std::get<wire::opentrackio::Header>(header);
    fuzz::expect(read.payload_length == packet.size() - wire::opentrackio::header_size,
                 "an accepted header's length is the bytes after it", packet);
    const Reassembler::Outcome outcome =
        reassembler.add(read, packet.substr(wire::opentrackio::header_size));
    fuzz::expect(reassembler.buffered_bytes() <= Reassembler::max_buffered_bytes,
                 "the reassembler holds at most max_buffered_bytes", input);
    fuzz::expect(reassembler.pending_samples() <= Reassembler::max_pending_samples,
                 "the reassembler holds at most max_pending_samples", input);
    if (outcome.completed) {
        fuzz::expect(outcome.completed->payload.size() <= Reassembler::max_payload_size,
                     "a completed sample fits max_payload_size", input);
    }
    for (const auto* given_up : {&outcome.dropped, &outcome.missing}) {
        for (const wire::Fault& dropped : *given_up) {
            fuzz::expect(dropped.reason == "incomplete_sample", "a sample given up is incomplete",
                         input);
            fuzz::expect_reason(dropped.detail, input);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    Reassembler reassembler;
    std::size_t at = 0;
    while (at + 3 <= input.size()) {
        const auto control = static_cast<unsigned char>(input[at]);
        const std::size_t length = static_cast<unsigned char>(input[at + 1]) * 256U +
                                   static_cast<unsigned char>(input[at + 2]);
        const std::string_view packet = input.substr(at + 3, length);
        at += 3 + packet.size();
        const std::vector<char> copy = packet_copy(packet, control);
        feed(reassembler, std::string_view(copy.data(), copy.size()), input);
    }
    return 0;
}
