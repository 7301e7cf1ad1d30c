#include "PcapReader.h"

#include <pcap/pcap.h>

#include <cstddef>
#include <span>

#include "core/BigEndian.h"

namespace capture {

namespace {

enum class Skip { not_ipv4, not_udp, fragment, bad_length };

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t ethertype_ipv4 = 0x0800;

using Offset = std::variant<std::size_t, Skip>;

// The packet at `offset` when the link layer's protocol `type` is IPv4.
Offset ipv4_at(std::uint32_t type, std::size_t offset) {
    return type == ethertype_ipv4 ? Offset(offset) : Offset(Skip::not_ipv4);
}

// Where a frame of `link_type` has its IPv4 packet, or why it has none.
Offset ipv4_offset(int link_type, Bytes frame) {
    switch (link_type) {
        case DLT_EN10MB: {
            std::size_t offset = 14;
            if (frame.size() < offset) {
                return Skip::bad_length;
            }
            std::uint32_t type = core::load_big_endian<2>(&frame[12]);
            // 802.1Q, 802.1ad and the older QinQ type: four bytes each, the inner type last.
            while (type == 0x8100 || type == 0x88a8 || type == 0x9100) {
                if (frame.size() < offset + 4) {
                    return Skip::bad_length;
                }
                type = core::load_big_endian<2>(&frame[offset + 2]);
                offset += 4;
            }
            return ipv4_at(type, offset);
        }
        case DLT_LINUX_SLL:  // 16 bytes, the protocol type last
            if (frame.size() < 16) {
                return Skip::bad_length;
            }
            return ipv4_at(core::load_big_endian<2>(&frame[14]), 16);
        case DLT_LINUX_SLL2:  // 20 bytes, the protocol type first
            if (frame.size() < 20) {
                return Skip::bad_length;
            }
            return ipv4_at(core::load_big_endian<2>(&frame[0]), 20);
        case DLT_NULL:
        case DLT_LOOP: {
            // The address family AF_INET (2) in four bytes: NULL in the capturing machine's
            // byte order, LOOP in network order.
            if (frame.size() < 4) {
                return Skip::bad_length;
            }
            const std::uint32_t family = core::load_big_endian<4>(&frame[0]);
            return ipv4_at(family == 2 || family == 0x02000000 ? ethertype_ipv4 : 0, 4);
        }
        default:  // raw IP: the packet itself; its version tells IPv4 from IPv6
            return std::size_t{0};
    }
}

// The datagram in the IPv4 packet `packet` (its captured bytes), or why there is none.
std::variant<Datagram, Skip> udp_datagram(Bytes packet) {
    if (packet.empty() || packet[0] >> 4 != 4) {
        return Skip::not_ipv4;
    }
    constexpr std::size_t min_ipv4_header = 20;
    const std::size_t header = std::size_t{packet[0] & 0x0fU} * 4;
    if (packet.size() < min_ipv4_header || header < min_ipv4_header || header > packet.size()) {
        return Skip::bad_length;
    }
    if (packet[9] != 17) {
        return Skip::not_udp;
    }
    // More fragments, or an offset: a piece of a datagram, not a whole one.
    if ((core::load_big_endian<2>(&packet[6]) & 0x3fffU) != 0) {
        return Skip::fragment;
    }
    const std::size_t total = core::load_big_endian<2>(&packet[2]);
    constexpr std::size_t udp_header = 8;
    if (total > packet.size() || total < header + udp_header ||
        core::load_big_endian<2>(&packet[header + 4]) != total - header) {
        return Skip::bad_length;
    }
    const Bytes udp = packet.subspan(header, total - header);
    Datagram datagram;
    datagram.source = {core::load_big_endian<4>(&packet[12]),
                       static_cast<std::uint16_t>(core::load_big_endian<2>(&udp[0]))};
    datagram.destination = {core::load_big_endian<4>(&packet[16]),
                            static_cast<std::uint16_t>(core::load_big_endian<2>(&udp[2]))};
    datagram.payload.assign(udp.begin() + udp_header, udp.end());
    return datagram;
}

bool reads_ipv4(int link_type) {
    switch (link_type) {
        case DLT_EN10MB:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_NULL:
        case DLT_LOOP:
            return true;
        default:
            return false;
    }
}

}  // namespace

struct PcapReader::Handle {
    pcap_t* pcap = nullptr;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (pcap != nullptr) {
            pcap_close(pcap);
        }
    }
};

std::variant<PcapReader, std::string> PcapReader::open(const std::string& path) {
    auto handle = std::make_unique<Handle>();
    char error[PCAP_ERRBUF_SIZE] = {};
    // Asking for nanoseconds scales a file's microseconds up, so every file reads alike.
    handle->pcap =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
    if (handle->pcap == nullptr) {
        return "cannot read " + path + ": " + error;
    }
    const int link_type = pcap_datalink(handle->pcap);
    if (!reads_ipv4(link_type)) {
        const char* name = pcap_datalink_val_to_name(link_type);
        return "cannot read " + path + ": its link type " + std::to_string(link_type) + " (" +
               (name != nullptr ? name : "unknown") + ") carries no IPv4 this reader knows";
    }
    return PcapReader(std::move(handle));
}

PcapReader::PcapReader(std::unique_ptr<Handle> handle) : _handle(std::move(handle)) {}
PcapReader::PcapReader(PcapReader&&) noexcept = default;
PcapReader& PcapReader::operator=(PcapReader&&) noexcept = default;
PcapReader::~PcapReader() = default;

ReadResult PcapReader::next() {
    if (const auto* end = std::get_if<CaptureEnd>(&_end)) {
        return *end;
    }
    if (const auto* error = std::get_if<CaptureError>(&_end)) {
        return *error;
    }
    const int link_type = pcap_datalink(_handle->pcap);
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int read = pcap_next_ex(_handle->pcap, &header, &data);
        if (read == PCAP_ERROR_BREAK) {
            _end = CaptureEnd{};
            return CaptureEnd{};
        }
        if (read != 1) {
            CaptureError error{"record " + std::to_string(_counts.records + 1) + ": " +
                               pcap_geterr(_handle->pcap)};
            _end = error;
            return error;
        }
        ++_counts.records;
        const Bytes frame(data, header->caplen);
        std::variant<Datagram, Skip> found = Skip::not_ipv4;
        const Offset offset = ipv4_offset(link_type, frame);
        if (const auto* at = std::get_if<std::size_t>(&offset)) {
            found = udp_datagram(frame.subspan(*at));
        } else {
            found = std::get<Skip>(offset);
        }
        if (auto* datagram = std::get_if<Datagram>(&found)) {
            ++_counts.datagrams;
            // The file holds unsigned 32-bit seconds, which libpcap hands out as signed: a
            // time after 2038-01-19 would come out before 1970.
            std::int64_t seconds = header->ts.tv_sec;
            if (seconds < 0) {
                seconds += std::int64_t{1} << 32;
            }
            // Opened for nanoseconds, so the microseconds field holds nanoseconds.
            datagram->time_ns = seconds * 1'000'000'000 + std::int64_t{header->ts.tv_usec};
            return std::move(*datagram);
        }
        switch (std::get<Skip>(found)) {
            case Skip::not_ipv4:
                ++_counts.not_ipv4;
                break;
            case Skip::not_udp:
                ++_counts.not_udp;
                break;
            case Skip::fragment:
                ++_counts.fragments;
                break;
            case Skip::bad_length:
                ++_counts.bad_length;
                break;
        }
    }
}

}  // namespace capture
