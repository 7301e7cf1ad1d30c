#pragma once

#include <cstdint>
#include <string>

#include "net/Endpoint.h"
#include "wire/Formats.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/Packet.h"

// Where each format's datagrams go when no address is given: the sender sends there and the
// monitor, told only the format, listens there, so the two meet with no address on either
// command line.
namespace tools {

// The text format: 127.0.0.1:60001, the window's default. FreeD: 127.0.0.1 on the profile's
// port. OpenTrackIO: the multicast group of the source number in that version of the
// protocol, 239.135.1.N:55555 (1.0.0: 235.135.1.N); 0.0.0.0 for a source number outside 1-200.
net::Endpoint default_endpoint(
    wire::Format format, const wire::freed::Profile& profile = wire::freed::default_profile,
    std::uint32_t source_number = wire::opentrackio::lowest_source_number,
    wire::opentrackio::ProtocolVersion version = wire::opentrackio::ProtocolVersion::v1_0_1);

// Every format's default endpoint with its default settings, for help texts: "text
// 127.0.0.1:60001, freed 127.0.0.1:40000, opentrackio 239.135.1.1:55555".
std::string default_endpoints_text();

}  // namespace tools
