#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/StatusTable.h"

namespace tools::send {

// One row of the sender's status table: a camera's stream and one of its destinations. The
// rate, the lateness and the adjusted samples are the stream's, the same in each of its rows.
struct StatusRow {
    std::size_t camera = 0;  // from 1
    std::string destination;
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;      // dropped by a fault (or still delayed when the run ended)
    double achieved_rate = 0.0;  // per second
    std::int64_t worst_lateness_ns = 0;
    std::uint64_t adjusted_samples = 0;  // that the format could not carry as given
};

// The sender's table of `rows`, in the order given: camera, destination, datagrams sent and
// lost, rate and worst lateness to two decimals, and the column "adjusted" only when a row has
// adjusted samples (blank in the rows that have none).
StatusTable status_table(const std::vector<StatusRow>& rows);

// What a run did in all, for the line the sender prints at its end on a terminal.
struct Totals {
    std::uint64_t sent = 0;     // taken by the system, or written to the capture
    std::uint64_t lost = 0;     // dropped by a fault
    std::uint64_t refused = 0;  // not taken by the system, or to a name that never resolved
};

// "1500 datagrams sent, 75 lost to faults", with ", 3 refused by the system" when any were;
// with `written_to`, a capture file: "1425 datagrams written to run.pcap, 75 lost to faults".
std::string totals_text(const Totals& totals, std::string_view written_to = {});

}  // namespace tools::send
