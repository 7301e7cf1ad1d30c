#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/StatusTable.h"

namespace tools::relay {

// One row of the relay's status table: an input stream and one of the destinations. What the
// stream received and its malformed datagrams are the stream's, the same in each of its rows.
struct StatusRow {
    std::string sender;    // "127.0.0.1:5000 -> 127.0.0.1:7000"
    std::string identity;  // the stream's camera or source; empty if it names none
    std::string destination;
    std::uint64_t received = 0;
    std::uint64_t forwarded = 0;  // to this destination
    std::uint64_t malformed = 0;
    std::uint64_t dropped = 0;  // by this destination's faults
};

// The relay's table of `rows`, in the order given: the source (the sender, then the identity
// where there is one), the destination, and the counts received, forwarded, malformed and
// dropped.
StatusTable status_table(const std::vector<StatusRow>& rows);

}  // namespace tools::relay
