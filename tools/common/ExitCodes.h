#pragma once

#include <array>

// The exit codes of every command-line tool, one table for all three, so that a script reads
// them the same whichever tool it ran. Each tool uses the codes its work can end with and its
// manual page lists them (man/TOOL.h2m, EXIT STATUS; tests/tst_exit_codes checks the two
// against each other).
namespace tools::exit_code {

inline constexpr int ok = 0;
// The run did not do what it is for: a malformed datagram came in, the verdict or an
// expectation failed, or a destination was sent nothing at all.
inline constexpr int failed = 1;
// It could not start, or its input could not be used: a bad command line, a file it cannot
// read or create, a damaged capture, a port it cannot listen on, a system without a socket,
// timer or thread to give.
inline constexpr int usage = 2;
// A file it writes (a capture, a truth file, a report) could not be written in full.
inline constexpr int write_failed = 3;
// Nothing arrived at all (the monitor).
inline constexpr int nothing_arrived = 4;

// Where more than one holds, the first of these is the exit code: what stopped a run before
// what a run left unwritten, before what it found.
inline constexpr std::array<int, 4> precedence{usage, write_failed, failed, nothing_arrived};

// The exit code of a run from what it noted along the way: ok, unless something was noted.
class Outcome {
public:
    void note(int code) {
        for (int rank = 0; rank < int(precedence.size()); ++rank) {
            if (precedence[rank] == code && rank < _rank) {
                _rank = rank;
            }
        }
    }
    int code() const { return _rank < int(precedence.size()) ? precedence[_rank] : ok; }

private:
    int _rank = int(precedence.size());
};

}  // namespace tools::exit_code
