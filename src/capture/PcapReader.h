#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "capture/Datagram.h"

// The UDP datagrams of a capture file, one by one, in the file's order: pcap (microsecond or
// nanosecond timestamps, either byte order) or pcapng, with the link types a capture of IPv4
// traffic has: Ethernet (with any number of 802.1Q or 802.1ad VLAN tags), Linux cooked
// (SLL and SLL2), raw IP (also "IPv4") and BSD loopback (NULL and LOOP).
//
// Records that carry no whole IPv4 UDP datagram are skipped and counted (ReadCounts), so a
// file with no UDP at all ends with `datagrams` 0 rather than an error. The reading ends with
// CaptureEnd after the last record, or with CaptureError where the file is damaged (a record
// cut short, a length out of bounds), after every whole datagram before the damage.
//
// Threads: one thread at a time. Failure: each reason is one line. Nothing is read out of
// bounds, whatever the file holds.
namespace capture {

// The file ended after its last whole record.
struct CaptureEnd {};

// The reading ends here: why, in one line, naming the record where it stopped (1-based).
struct CaptureError {
    std::string reason;
};

// What next() gives: the next datagram, or how the reading ended. Once it has ended, every
// later call gives the same end again.
using ReadResult = std::variant<Datagram, CaptureEnd, CaptureError>;

// What the records read so far held. Every record counts once in `records` and, if it is
// not a datagram, in exactly one of the reasons it was skipped.
struct ReadCounts {
    std::uint64_t records = 0;     // whole records read
    std::uint64_t datagrams = 0;   // IPv4 UDP datagrams handed out
    std::uint64_t not_ipv4 = 0;    // frames with no IPv4 packet (ARP, IPv6, other link types)
    std::uint64_t not_udp = 0;     // IPv4 packets of another protocol (TCP, ICMP, ...)
    std::uint64_t fragments = 0;   // pieces of a fragmented IPv4 packet
    std::uint64_t bad_length = 0;  // headers or a UDP length that disagree with the bytes
                                   // captured: cut short by the snapshot length, or malformed
};

class PcapReader {
public:
    // The capture at `path`, or why it cannot be read (no such file, not a capture, a link
    // type of no IPv4).
    static std::variant<PcapReader, std::string> open(const std::string& path);

    PcapReader(PcapReader&&) noexcept;
    PcapReader& operator=(PcapReader&&) noexcept;
    ~PcapReader();

    ReadResult next();

    const ReadCounts& counts() const { return _counts; }

private:
    struct Handle;
    explicit PcapReader(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> _handle;
    ReadCounts _counts;
    std::variant<std::monostate, CaptureEnd, CaptureError> _end;
};

}  // namespace capture
