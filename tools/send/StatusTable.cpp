#include "StatusTable.h"

#include <algorithm>
#include <cstdio>

#include "common/ElapsedText.h"

namespace tools::send {

namespace {

std::string two_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The line cut to the terminal's width less its last column, without the spaces it ends in.
std::string fitted(std::string line, std::size_t columns) {
    const std::size_t width = columns > 0 ? columns - 1 : 0;
    if (line.size() > width) {
        line.resize(width);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// The cells in columns as wide as their widest cell, two spaces apart; the destination is
// left-aligned, every figure right-aligned.
std::string joined(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
    constexpr std::size_t destination_column = 1;
    std::string line;
    for (std::size_t column = 0; column < cells.size(); ++column) {
        if (column > 0) {
            line += "  ";
        }
        const std::string padding(widths[column] - cells[column].size(), ' ');
        line += column == destination_column ? cells[column] + padding : padding + cells[column];
    }
    return line;
}

}  // namespace

std::vector<std::string> status_table(double elapsed_seconds, const std::vector<StatusRow>& rows,
                                      std::size_t columns, std::size_t lines) {
    const bool any_adjusted = std::any_of(
        rows.begin(), rows.end(), [](const StatusRow& row) { return row.adjusted_samples > 0; });
    std::vector<std::vector<std::string>> cells{
        {"camera", "destination", "sent", "rate/s", "late max ms"}};
    if (any_adjusted) {
        cells.front().emplace_back("adjusted");
    }
    for (const StatusRow& row : rows) {
        std::vector<std::string> line{std::to_string(row.camera), row.destination,
                                      std::to_string(row.sent), two_decimals(row.achieved_rate),
                                      two_decimals(double(row.worst_lateness_ns) / 1e6)};
        if (any_adjusted) {
            // Blank where the stream carried every sample as given.
            line.push_back(row.adjusted_samples > 0 ? std::to_string(row.adjusted_samples) : "");
        }
        cells.push_back(std::move(line));
    }
    std::vector<std::size_t> widths(cells.front().size(), 0);
    for (const std::vector<std::string>& line : cells) {
        for (std::size_t column = 0; column < line.size(); ++column) {
            widths[column] = std::max(widths[column], line[column].size());
        }
    }

    // The lines the table may take: all but the one the cursor waits on below it.
    const std::size_t room = std::max<std::size_t>(lines, 2) - 1;
    std::vector<std::string> table{"elapsed " + tools::elapsed_text(elapsed_seconds) + " s"};
    std::size_t shown = rows.size();
    if (1 + (rows.empty() ? 0 : 1 + rows.size()) > room) {
        // The elapsed line, the heads, the rows shown and the line that counts the rest.
        shown = room >= 4 ? room - 3 : 0;
    }
    if (shown > 0) {
        for (std::size_t line = 0; line <= shown; ++line) {
            table.push_back(joined(cells[line], widths));
        }
    }
    if (shown < rows.size()) {
        const std::size_t rest = rows.size() - shown;
        const std::string more =
            "... and " + std::to_string(rest) + (rest == 1 ? " more row" : " more rows");
        if (table.size() < room) {
            table.push_back(more);
        } else {
            table.back() += "  " + more;
        }
    }
    for (std::string& line : table) {
        line = fitted(std::move(line), columns);
    }
    return table;
}

std::string redraw_text(std::size_t previous_lines, const std::vector<std::string>& table) {
    std::string text;
    if (previous_lines > 0) {
        // To the first column, then up over the previous table.
        text += "\r\x1b[" + std::to_string(previous_lines) + "A";
    }
    for (const std::string& line : table) {
        text += line + "\x1b[K\n";
    }
    return text + "\x1b[J";
}

}  // namespace tools::send
