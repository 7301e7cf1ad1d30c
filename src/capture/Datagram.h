#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One UDP datagram as a capture file keeps it: when it was received, where it came from and
// went to, and its payload. What PcapWriter writes and PcapReader reads back.
namespace capture {

// An IPv4 address and a UDP port, both in host byte order: 127.0.0.1 is 0x7f000001.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

// "ADDR:PORT", as the monitor names sources and listeners: "127.0.0.1:60001".
std::string endpoint_text(const Endpoint& endpoint);

// The largest payload one IPv4 UDP datagram carries: 65535 bytes less the IPv4 and UDP
// headers.
inline constexpr std::size_t max_payload = 65507;

struct Datagram {
    std::int64_t time_ns = 0;  // receive time, in nanoseconds since 1970-01-01 00:00 UTC
    Endpoint source;
    Endpoint destination;
    std::string payload;  // the UDP payload's bytes, any bytes at all

    bool operator==(const Datagram&) const = default;
};

}  // namespace capture
