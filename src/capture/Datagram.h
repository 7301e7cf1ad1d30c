#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/Endpoint.h"

// One UDP datagram as a capture file keeps it: when it was received, where it came from and
// went to, and its payload. What PcapWriter writes and PcapReader reads back.
namespace capture {

// The largest payload one IPv4 UDP datagram carries: 65535 bytes less the IPv4 and UDP
// headers.
inline constexpr std::size_t max_payload = 65507;

struct Datagram {
    std::int64_t time_ns = 0;  // receive time, in nanoseconds since 1970-01-01 00:00 UTC
    net::Endpoint source;
    net::Endpoint destination;
    std::string payload;  // the UDP payload's bytes, any bytes at all

    bool operator==(const Datagram&) const = default;
};

}  // namespace capture
