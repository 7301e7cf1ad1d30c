#include "StatusTable.h"

#include <algorithm>

#include "common/ElapsedText.h"

namespace tools {

namespace {

// The line cut to the terminal's width less its last column, without the spaces it ends in.
void fit(std::string& line, std::size_t columns) {
    const std::size_t width = columns > 0 ? columns - 1 : 0;
    if (line.size() > width) {
        line.resize(width);
    }
    line.erase(line.find_last_not_of(' ') + 1);
}

// The cells in their columns, padded to the columns' widths, two spaces apart.
std::string joined(const std::vector<StatusTable::Column>& columns,
                   const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
    std::string line;
    for (std::size_t column = 0; column < cells.size(); ++column) {
        if (column > 0) {
            line += "  ";
        }
        const std::size_t padding = widths[column] - cells[column].size();
        if (columns[column].align == StatusTable::Align::right) {
            line.append(padding, ' ');
        }
        line += cells[column];
        if (columns[column].align == StatusTable::Align::left) {
            line.append(padding, ' ');
        }
    }
    return line;
}

}  // namespace

std::vector<std::string> status_lines(double elapsed_seconds, const StatusTable& table,
                                      std::size_t columns, std::size_t lines) {
    std::vector<std::size_t> widths;
    std::vector<std::string> heads;
    for (const StatusTable::Column& column : table.columns) {
        widths.push_back(column.head.size());
        heads.push_back(column.head);
    }
    for (const std::vector<std::string>& row : table.rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }

    // The lines the table may take: all but the one the cursor waits on below it.
    const std::size_t room = std::max<std::size_t>(lines, 2) - 1;
    const std::size_t rows = table.rows.size();
    const bool all_fit = 2 + rows <= room;
    // Short of room: the elapsed line, the heads, the rows shown and the line that counts
    // the rest.
    const std::size_t shown = all_fit ? rows : (room >= 4 ? room - 3 : 0);
    std::vector<std::string> text{"elapsed " + tools::elapsed_text(elapsed_seconds) + " s"};
    if (all_fit || shown > 0) {
        text.push_back(joined(table.columns, heads, widths));
        for (std::size_t row = 0; row < shown; ++row) {
            text.push_back(joined(table.columns, table.rows[row], widths));
        }
    }
    if (shown < rows) {
        const std::size_t rest = rows - shown;
        const std::string more =
            "... and " + std::to_string(rest) + (rest == 1 ? " more row" : " more rows");
        if (text.size() < room) {
            text.push_back(more);
        } else {
            text.back() += "  " + more;
        }
    }
    for (std::string& line : text) {
        fit(line, columns);
    }
    return text;
}

std::string redraw_text(std::size_t previous_lines, const std::vector<std::string>& lines) {
    std::string text;
    if (previous_lines > 0) {
        // To the first column, then up over the previous table.
        text += "\r\x1b[" + std::to_string(previous_lines) + "A";
    }
    for (const std::string& line : lines) {
        text += line + "\x1b[K\n";
    }
    return text + "\x1b[J";
}

}  // namespace tools
