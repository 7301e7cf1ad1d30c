#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/opentrackio/Packet.h"

// An OpenTrackIO datagram with any header fields, for tests that need what no correct sender
// makes: `payload` after a header naming `encoding` (any byte), `sequence`, `offset` and the
// last-segment flag, with the checksum that 1.0.1 expects.
inline std::string opentrackio_datagram(std::string_view payload, std::uint8_t encoding = 0x01,
                                        std::uint16_t sequence = 0, std::uint32_t offset = 0,
                                        bool last = true) {
    std::string datagram("OTrk", 4);
    datagram += '\0';
    datagram += char(encoding);
    datagram += char(sequence >> 8);
    datagram += char(sequence & 0xff);
    for (int shift = 24; shift >= 0; shift -= 8) {
        datagram += char((offset >> shift) & 0xff);
    }
    const auto field = std::uint16_t(payload.size() | (last ? 0x8000 : 0));
    datagram += char(field >> 8);
    datagram += char(field & 0xff);
    datagram += std::string(2, '\0');
    datagram += payload;
    const std::uint16_t sum = wire::opentrackio::packet_checksum(datagram, 256);
    datagram[14] = char(sum >> 8);
    datagram[15] = char(sum & 0xff);
    return datagram;
}
