#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "SendOptions.h"
#include "SendStatus.h"
#include "capture/PcapWriter.h"
#include "common/TruthFile.h"

namespace tools::send {

// --write: the stream the options describe, written to a capture file instead of sent.
// No socket, no sleeping and no clock: the streams' timetable starts at `virtual_epoch_ns`
// with the real-time clock the same one, so formats that carry a timestamp carry that
// clock, and it is run as fast as it goes until `options.duration` seconds after the start.
// Each datagram due (delays included) before then is a record at its send time, from
// 127.0.0.1:`source_port` to its destination (OpenTrackIO camera k, a source of its own, from
// `source_port` + k - 1); lost ones are not written, and with a truth
// file every datagram is a row, `sent_ns` the record's time. The same options and seed give
// the same bytes.

// 2026-01-01T00:00:00Z, in nanoseconds since 1970-01-01T00:00:00Z.
inline constexpr std::int64_t virtual_epoch_ns = 1'767'225'600'000'000'000;
// The first port of the dynamic range, as a system would give a sending socket.
inline constexpr std::uint16_t source_port = 49152;

// Writes the records, then closes `writer`, and adds what went to the file and what faults
// dropped to `totals`. Nothing, or why the file could not be written in full, in one line.
// `options.duration` is set and every destination's host is a numeric IPv4 address.
std::optional<std::string> write_pcap(const SendOptions& options, capture::PcapWriter& writer,
                                      TruthFile* truth, Totals& totals);

}  // namespace tools::send
