#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "capture/Datagram.h"

// A pcap file of UDP datagrams, as Wireshark and tcpdump read it: link type Ethernet,
// timestamps in nanoseconds, and around each payload the Ethernet II, IPv4 and UDP headers a
// capture on the wire would show (IPv4 header checksum correct; UDP checksum 0, which IPv4
// reads as "none"; Ethernet addresses 0, as a capture on the loopback interface has them).
//
// Threads: one thread at a time. Failure: every call says why it failed in one line; after a
// failed write the file is damaged, so every later write fails too. The file is complete once
// close() has flushed it; the destructor closes a writer that is still open, but only close()
// reports a failure to write the last buffered records.
namespace capture {

class PcapWriter {
public:
    // A new file at `path` (an existing file is replaced), or why there is none.
    static std::variant<PcapWriter, std::string> create(const std::string& path);

    PcapWriter(PcapWriter&&) noexcept;
    PcapWriter& operator=(PcapWriter&&) noexcept;
    ~PcapWriter();

    // Appends one record. Nothing, or why it was not written: a payload over max_payload
    // bytes or a time the format cannot hold (before 1970, or after 2106-02-07 06:28:15
    // UTC) leave the file as it was; a write error of the file system leaves it damaged.
    std::optional<std::string> write(const Datagram& datagram);

    // Writes out what is buffered and closes the file. Nothing, or why the file is not
    // complete. Later writes fail.
    std::optional<std::string> close();

private:
    struct Handles;
    explicit PcapWriter(std::unique_ptr<Handles> handles);

    std::unique_ptr<Handles> _handles;
    std::optional<std::string> _failure;  // the first write error; the file is damaged since
};

}  // namespace capture
