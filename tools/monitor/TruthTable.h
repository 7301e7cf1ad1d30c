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

// What the tracker's own value faults did to a sample, as the value_fault column of a run
// with them says, in the order the column writes them.
enum class ValueFault : std::uint8_t {
    pose_delay,
    lens_delay,
    relocalised,
    walk,
    noise,
    spike,
    quantized,
    lost_held,
    lost_zero,
};
inline constexpr std::size_t value_fault_count = 9;

// Each value fault's name in reports ("pose delay", "tracking lost: held"), by ValueFault.
extern const std::array<std::string_view, value_fault_count> value_fault_names;

// One sample's value faults and the camera model's values before them: what the value_fault
// and ideal_ columns of its row say.
struct TruthValueFaults {
    std::uint16_t kinds = 0;  // bit ValueFault k set: the sample has it
    float pose_delay_frames = 0.0F;
    float lens_delay_frames = 0.0F;
    std::array<double, core::channel_count> ideal{};  // nan where the row gives none

    bool has(ValueFault kind) const { return (kinds >> unsigned(kind) & 1U) != 0; }
};

// The value_fault column's text read: "none" or the faults joined by "; " ("pose 2 frames
// late; walk; noise; tracking lost: held"), ideal values left nan; none if it is no such text.
std::optional<TruthValueFaults> parse_value_faults(std::string_view text);

// A destination and camera, with what every row of it shares.
struct TruthStream {
    net::Endpoint destination;  // the destination column, which must be numeric IPv4:PORT
    std::uint32_t camera = 0;   // from 1
    wire::Format format = wire::Format::text;
    std::string identity;  // as wire::Identity::text() gives it; "" for the text format
};

// The rows of a truth file that tracking-data-send --truth wrote, in the file's order (the
// order they were sent in), read whole. Memory grows with the rows, a fixed size each (larger
// by the value faults' side table for a file with their columns), and a line longer than any
// the sender writes is refused rather than held. Destinations are taken as numeric IPv4
// addresses with a port only: a row naming a host by name is refused, as no lookup made now
// would say where the run's datagrams went then. Plain data.
class TruthTable {
public:
    // The table of the file at `path`, or why it cannot be read, in one line naming the path
    // and the line: `truth.csv:17: 12 fields, not 29`. A last line with no line end is a row
    // still being written, and refused as such: `truth.csv:64: the file ends mid-row: ...`.
    static std::variant<TruthTable, std::string> read(const std::string& path);

    const std::vector<TruthRow>& rows() const { return _rows; }
    const std::vector<TruthStream>& streams() const { return _streams; }

    // Whether the file has the value_fault and ideal_ columns of a run with value faults.
    bool has_value_faults() const { return _value_fault_columns; }
    // What the value_fault and ideal_ columns say of row `row`; none for a file without them
    // and for a row whose value_fault is empty (a message that carries no sample).
    const TruthValueFaults* value_faults(std::size_t row) const {
        return row < _value_faults.size() && _value_fault_rows[row] ? &_value_faults[row] : nullptr;
    }

private:
    std::vector<TruthRow> _rows;
    // Beside `_rows`, index for index, filled only for a file with the value-fault columns, so
    // that the rows of every other file stay as small as they were.
    std::vector<TruthValueFaults> _value_faults;
    std::vector<bool> _value_fault_rows;  // whether the row's value_fault is not empty
    bool _value_fault_columns = false;
    std::vector<TruthStream> _streams;
};

}  // namespace tools::monitor
