#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tools {

// What a tool's status table shows: its columns and a row of cells each, one cell per column.
// Each column is as wide as its widest cell, its head included; columns stand two spaces
// apart. Names read best left-aligned, figures right-aligned.
struct StatusTable {
    enum class Align { left, right };
    struct Column {
        std::string head;
        Align align = Align::right;
    };
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
};

// The table's lines for a terminal of `columns` × `lines`: "elapsed 4.2 s", the column heads
// and the rows in the order given. Each line is cut to `columns` − 1 characters, without the
// spaces it then ends in, so none wraps and none fills the last column, where clearing the
// rest of the line would take the last character too. At most `lines` − 1 lines, so that the
// line below the table, where the cursor waits, is on the screen as well: with more rows than
// that, as many as fit and last "... and N more rows" (beside the elapsed time where that is
// the only line there is room for).
std::vector<std::string> status_lines(double elapsed_seconds, const StatusTable& table,
                                      std::size_t columns, std::size_t lines);

// The bytes that write `lines` over the `previous_lines` lines the previous table took (0 for
// the first): the cursor up to the first of them, each line cleared to its end after its
// text, then the screen below cleared, so that nothing of a longer table before is left
// over. Every line ends with a line feed: the cursor ends at the start of the line below the
// table, where the next redraw, or the shell's prompt, starts.
std::string redraw_text(std::size_t previous_lines, const std::vector<std::string>& lines);

}  // namespace tools
