#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The status table's lines for a terminal of `columns` × `lines`: "elapsed 4.2 s", the
// column heads and a row each, in the order given; the column "adjusted" only when a row has
// adjusted samples. Each line is cut to `columns` − 1 characters, so none wraps and none
// fills the last column, where clearing the rest of the line would take the last character
// too. At most `lines` − 1 lines, so that the line below the table, where the cursor waits,
// is on the screen as well: with more rows than that, as many as fit and last
// "... and N more rows".
std::vector<std::string> status_table(double elapsed_seconds, const std::vector<StatusRow>& rows,
                                      std::size_t columns, std::size_t lines);

// The bytes that write `table` over the `previous_lines` lines the previous table took (0 for
// the first): the cursor up to the first of them, each line cleared to its end after its
// text, then the screen below cleared, so that nothing of a longer table before is left
// over. Every line ends with a line feed: the cursor ends at the start of the line below the
// table, where the next redraw, or the shell's prompt, starts.
std::string redraw_text(std::size_t previous_lines, const std::vector<std::string>& table);

}  // namespace tools::send
