/*
 * Lays out the relay's status rows as a table of text cells, one table row for each row given.
 */
#include "RelayStatus.h"

namespace tools::relay {

StatusTable status_table(const std::vector<StatusRow>& rows) {
    using Align = StatusTable::Align;
    StatusTable table;
    table.columns = {{"source", Align::left},     {"destination", Align::left},
                     {"received", Align::right},  {"forwarded", Align::right},
                     {"malformed", Align::right}, {"dropped", Align::right}};
    table.rows.reserve(rows.size());
    for (const StatusRow& row : rows) {
        // Sender and identity share the first cell, parted by a space: sender "a" with identity
        // "cam1" reads "a cam1", and without one just "a".
        table.rows.push_back({row.identity.empty() ? row.sender : row.sender + " " + row.identity,
                              row.destination, std::to_string(row.received),
                              std::to_string(row.forwarded), std::to_string(row.malformed),
                              std::to_string(row.dropped)});
    }
    return table;
}

}  // namespace tools::relay
