#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/TruthColumns.h"
#include "net/Endpoint.h"
#include "wire/Formats.h"
#include "wire/Observation.h"

namespace tools::monitor {

// What the truth file's fault column says was done to one datagram on purpose.
struct TruthFault {
    bool lost = false;        // "lost" or "lost in outage": never sent
    bool copy = false;        // "duplicate": the second copy of the datagram before it
    bool duplicated = false;  // "duplicated": a copy was sent after it
    bool held_back = false;   // "held back": sent after the destination's next datagram
    bool delayed = false;     // "delayed X ms"
    bool corrupt = false;     // "byte N flipped"
    bool never_sent = false;  // "never sent: the run ended first"
};

// What a correct receiver reads from a message, in the truth file's terms: the values it
// carries and the user bits.
struct TruthReading {
    std::uint32_t carried = 0;                       // bit i set: `values[i]` is carried
    std::array<double, truth_value_count> values{};  // in the order of truth_value_names
    std::optional<std::uint16_t> user_bits;

    std::optional<double> value(std::size_t i) const {
        return (carried >> i & 1U) != 0 ? std::optional(values[i]) : std::nullopt;
    }
};

// One row of the file: one datagram the engine made, compactly.
struct TruthRow {
    std::int64_t due_ns = 0;
    std::int64_t sent_ns = 0;   // on the clock of the run: CLOCK_MONOTONIC when it sent live
    std::uint32_t stream = 0;   // in TruthTable::streams()
    std::uint32_t segment = 0;  // of the message's datagrams
    std::optional<std::uint64_t> sequence;
    wire::Observation::Kind kind = wire::Observation::Kind::sample;
    bool taken = false;  // the system accepted the send
    TruthFault fault;
    TruthReading reading;
};

// A destination and camera, with what every row of it shares.
struct TruthStream {
    net::Endpoint destination;  // the destination column, which must be numeric IPv4:PORT
    std::uint32_t camera = 0;   // from 1
    wire::Format format = wire::Format::text;
    std::string identity;  // as wire::Identity::text() gives it; "" for the text format
};

// The rows of a truth file that tracking-data-send --truth wrote, in the file's order (the
// order they were sent in), read whole. Memory grows with the rows, a fixed size each, and a
// line longer than any the sender writes is refused rather than held. Destinations are taken
// as numeric IPv4 addresses with a port only: a row naming a host by name is refused, as no
// lookup made now would say where the run's datagrams went then. Plain data.
class TruthTable {
public:
    // The table of the file at `path`, or why it cannot be read, in one line naming the path
    // and the line: `truth.csv:17: 12 fields, not 29`. A last line with no line end is a row
    // still being written, and refused as such: `truth.csv:64: the file ends mid-row: ...`.
    static std::variant<TruthTable, std::string> read(const std::string& path);

    const std::vector<TruthRow>& rows() const { return _rows; }
    const std::vector<TruthStream>& streams() const { return _streams; }

private:
    std::vector<TruthRow> _rows;
    std::vector<TruthStream> _streams;
};

}  // namespace tools::monitor
