/*
 * Turns delivery counts into text for the user. One function lays rows out as a table of
 * ready-made string cells, the other words the summed counts as a single line; neither prints or
 * keeps state.
 */
#include "SendStatus.h"

#include <algorithm>
#include <cstdio>

namespace tools::send {

namespace {

std::string two_decimals(double value) {
    // A value too long for the buffer is cut to 63 characters, not written past it.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

StatusTable status_table(const std::vector<StatusRow>& rows) {
    using Align = StatusTable::Align;
    // Decided over all rows first, because header and cells must agree on whether the column
    // exists.
    const bool any_adjusted = std::any_of(
        rows.begin(), rows.end(), [](const StatusRow& row) { return row.adjusted_samples > 0; });
    StatusTable table;
    table.columns = {{"camera", Align::right}, {"destination", Align::left},
                     {"sent", Align::right},   {"lost", Align::right},
                     {"rate/s", Align::right}, {"late max ms", Align::right}};
    if (any_adjusted) {
        table.columns.push_back({"adjusted", Align::right});
    }
    table.rows.reserve(rows.size());
    for (const StatusRow& row : rows) {
        // Same order as the columns above; 1234567 ns of lateness becomes "1.23" ms.
        std::vector<std::string> cells{
            std::to_string(row.camera),      row.destination,
            std::to_string(row.sent),        std::to_string(row.lost),
            two_decimals(row.achieved_rate), two_decimals(double(row.worst_lateness_ns) / 1e6)};
        if (any_adjusted) {
            // A zero becomes an empty cell, not a skipped one, so every row stays as wide as the
            // header.
            cells.push_back(row.adjusted_samples > 0 ? std::to_string(row.adjusted_samples) : "");
        }
        table.rows.push_back(std::move(cells));
    }
    return table;
}

// An empty `written_to` selects the "sent" wording: "120 datagrams sent, 3 lost to faults".
std::string totals_text(const Totals& totals, std::string_view written_to) {
    std::string text = std::to_string(totals.sent) + " datagrams " +
                       (written_to.empty() ? "sent" : "written to " + std::string(written_to)) +
                       ", " + std::to_string(totals.lost) + " lost to faults";
    if (totals.refused > 0) {
        text += ", " + std::to_string(totals.refused) + " refused by the system";
    }
    return text;
}

}  // namespace tools::send
