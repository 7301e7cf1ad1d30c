/*
 * Wraps each datagram in made-up Ethernet, IPv4 and UDP headers and appends it to a capture file
 * through libpcap. A writer comes only from create(), which opens both libpcap handles or returns
 * the reason it could not. write() checks the datagram's limits before it builds the frame, so a
 * refused datagram leaves nothing in the file. The first write error is stored and returned by
 * every later write() and close(), and close() gives up the handles, which is how later calls know
 * that the file is closed.
 */
#include "PcapWriter.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/BigEndian.h"

namespace capture {

namespace {

constexpr std::size_t ethernet_header = 14;
constexpr std::size_t ipv4_header = 20;
constexpr std::size_t udp_header = 8;
// Above the largest frame written (14 + 65535 bytes): readers cut every record to the
// file's snapshot length, and 65535 would cut the largest datagrams.
constexpr int snapshot_length = 262144;
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
// A record holds its seconds in 32 bits, read back as unsigned.
constexpr std::int64_t end_of_time_ns = (std::int64_t{1} << 32) * nanoseconds_per_second;

// The IPv4 header checksum: the ones' complement of the ones' complement sum of its 16-bit
// words, with the checksum field itself 0.
std::uint16_t header_checksum(const std::uint8_t* header, std::size_t size) {
    std::uint32_t sum = 0;
    // Takes two bytes a step, so the size must be even; the 20-byte header is.
    for (std::size_t i = 0; i < size; i += 2) {
        sum += (std::uint32_t{header[i]} << 8) | header[i + 1];
    }
    // Folds the carries back into the low 16 bits. One fold may carry again: 0x2fffe becomes
    // 0x10000, then 1.
    while (sum > 0xffffU) {
        sum = (sum & 0xffffU) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> ethernet_frame(const Datagram& datagram) {
    const std::size_t udp_length = udp_header + datagram.payload.size();
    // The vector starts zeroed, so fields not stored below stay 0, among them the Ethernet
    // addresses, the IPv4 identification and both checksums.
    std::vector<std::uint8_t> frame(ethernet_header + ipv4_header + udp_length);
    // Ethernet II: both addresses 0, then the type IPv4.
    core::store_big_endian<2>(&frame[12], 0x0800);
    // IPv4: version 4 with a 20-byte header, total length, "don't fragment", TTL 64, UDP.
    const std::size_t ip = ethernet_header;
    frame[ip] = 0x45;
    // The largest payload gives 20 + 8 + 65507 = 65535, which just fits this 16-bit field; write()
    // refuses anything larger before calling here.
    core::store_big_endian<2>(&frame[ip + 2], static_cast<std::uint32_t>(ipv4_header + udp_length));
    core::store_big_endian<2>(&frame[ip + 6], 0x4000);
    frame[ip + 8] = 64;
    frame[ip + 9] = 17;
    core::store_big_endian<4>(&frame[ip + 12], datagram.source.address);
    core::store_big_endian<4>(&frame[ip + 16], datagram.destination.address);
    // Comes after every other IPv4 field is stored, since the sum covers them all and needs its
    // own field still 0.
    core::store_big_endian<2>(&frame[ip + 10], header_checksum(&frame[ip], ipv4_header));
    // UDP: ports and length; checksum 0.
    const std::size_t udp = ip + ipv4_header;
    core::store_big_endian<2>(&frame[udp], datagram.source.port);
    core::store_big_endian<2>(&frame[udp + 2], datagram.destination.port);
    core::store_big_endian<2>(&frame[udp + 4], static_cast<std::uint32_t>(udp_length));
    std::copy(datagram.payload.begin(), datagram.payload.end(), frame.begin() + udp + udp_header);
    return frame;
}

}  // namespace

// Owns both libpcap handles and closes those that were opened, so create() can return early at any
// step without a leak. The dumper goes first, which flushes and closes the file, then the handle
// it was opened from.
struct PcapWriter::Handles {
    pcap_t* pcap = nullptr;
    pcap_dumper_t* dumper = nullptr;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (dumper != nullptr) {
            pcap_dump_close(dumper);
        }
        if (pcap != nullptr) {
            pcap_close(pcap);
        }
    }
};

std::variant<PcapWriter, std::string> PcapWriter::create(const std::string& path) {
    auto handles = std::make_unique<Handles>();
    handles->pcap = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, snapshot_length,
                                                         PCAP_TSTAMP_PRECISION_NANO);
    if (handles->pcap == nullptr) {
        return "cannot write " + path + ": libpcap has no room for a capture";
    }
    handles->dumper = pcap_dump_open(handles->pcap, path.c_str());
    if (handles->dumper == nullptr) {
        // libpcap begins its reason with the path, which the reason given here names first.
        std::string reason = pcap_geterr(handles->pcap);
        // Without this the path would appear twice in the message; the 2 extra characters are the
        // colon and the space.
        if (reason.starts_with(path + ": ")) {
            reason.erase(0, path.size() + 2);
        }
        return "cannot write " + path + ": " + reason;
    }
    return PcapWriter(std::move(handles));
}

PcapWriter::PcapWriter(std::unique_ptr<Handles> handles) : _handles(std::move(handles)) {}
PcapWriter::PcapWriter(PcapWriter&&) noexcept = default;
PcapWriter& PcapWriter::operator=(PcapWriter&&) noexcept = default;
PcapWriter::~PcapWriter() = default;

std::optional<std::string> PcapWriter::write(const Datagram& datagram) {
    // Tested before the handles, so a writer closed after a write error still reports that error
    // rather than being closed.
    if (_failure) {
        return _failure;
    }
    // The handles are also null in a writer that has been moved from.
    if (!_handles) {
        return "the capture file is closed";
    }
    if (datagram.payload.size() > max_payload) {
        return "a payload of " + std::to_string(datagram.payload.size()) +
               " bytes does not fit one UDP datagram (at most " + std::to_string(max_payload) + ")";
    }
    // Refusing negative times also keeps the split below valid, as division and remainder would
    // give negative parts. A time of 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
    if (datagram.time_ns < 0 || datagram.time_ns >= end_of_time_ns) {
        return "the time " + std::to_string(datagram.time_ns) +
               " ns is outside what a capture file holds (1970 to 2106)";
    }
    const std::vector<std::uint8_t> frame = ethernet_frame(datagram);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(datagram.time_ns / nanoseconds_per_second);
    // With nanosecond precision this field holds nanoseconds.
    header.ts.tv_usec = static_cast<suseconds_t>(datagram.time_ns % nanoseconds_per_second);
    header.caplen = static_cast<bpf_u_int32>(frame.size());
    // Equal lengths mark the record as whole, not cut short by the capture.
    header.len = header.caplen;
    pcap_dump(reinterpret_cast<u_char*>(_handles->dumper), &header, frame.data());
    // pcap_dump returns no result, so the stream's error flag is the only sign of failure. Output
    // is buffered, so an error may first show in a later write or in the flush of close().
    if (std::ferror(pcap_dump_file(_handles->dumper)) != 0) {
        _failure = std::string("writing the capture file failed: ") + std::strerror(errno);
    }
    return _failure;
}

std::optional<std::string> PcapWriter::close() {
    if (!_handles) {
        return _failure;
    }
    // Flushing before the handles are released is what lets a failure be reported, as the
    // destructor has no way to return one. An earlier failure is kept over a new one.
    if (pcap_dump_flush(_handles->dumper) != 0 && !_failure) {
        _failure = std::string("writing the capture file failed: ") + std::strerror(errno);
    }
    // Closes the file even after a failure; a second close() then returns the same result without
    // touching it.
    _handles.reset();
    return _failure;
}

}  // namespace capture
