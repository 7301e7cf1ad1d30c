#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/StatusTable.h"

namespace tools::send {

// One row of the sender's status table: a camera's stream and one of its destinations. The
// rate, the lateness and the adjusted samples are the stream's, the same in each of its rows.
struct StatusRow {
    std::size_t camera = 0;  // from 1
    std::string destination;
    std::uint64_t sent = 0;
    double achieved_rate = 0.0;  // per second
    std::int64_t worst_lateness_ns = 0;
    std::uint64_t adjusted_samples = 0;  // that the format could not carry as given
};

// The sender's table of `rows`, in the order given: camera, destination, datagrams sent, rate
// and worst lateness to two decimals, and the column "adjusted" only when a row has adjusted
// samples (blank in the rows that have none).
StatusTable status_table(const std::vector<StatusRow>& rows);

}  // namespace tools::send
