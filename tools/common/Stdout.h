#pragma once

#include <cstdio>
#include <string_view>

namespace tools {

// Writes `text` to stdout and flushes it, so that a program reading the tool's output
// through a pipe sees each report or line whole as soon as it is made. A pipe whose reader
// has gone ends the tool by SIGPIPE, as it ends any filter (`| head`); other failures are
// left to the stream's error flag. Call from the thread that writes the tool's output.
inline void write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tools
