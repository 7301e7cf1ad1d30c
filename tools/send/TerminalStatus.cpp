/*
 * Redraws the sender's status table on stdout from a Qt timer. Each tick reads the terminal's size
 * and the session's figures afresh, lays them out as lines and writes them over the lines of the
 * previous draw. The number of lines drawn carries over from one draw to the next, since the
 * cursor must climb exactly that far.
 */
#include "TerminalStatus.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SendSession.h"
#include "StatusTable.h"

namespace tools::send {

namespace {

constexpr int refresh_ms = 200;

// The terminal's columns and lines, 80 × 24 where it does not say.
winsize terminal_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        // Zeroes fall through to the defaults below, as does a terminal that reports a size of 0.
        size = {};
    }
    if (size.ws_col < 2) {
        size.ws_col = 80;
    }
    if (size.ws_row < 2) {
        size.ws_row = 24;
    }
    return size;
}

// A row per stream and destination, in the streams' order.
std::vector<StatusRow> status_rows(const SendSession& session) {
    std::vector<StatusRow> rows;
    for (const SendSession::StreamLine& line : session.status()) {
        // A stream without destinations gets no row.
        for (const auto& [destination, sent] : line.sent) {
            rows.push_back({line.camera, destination, sent, line.status.achieved_rate,
                            line.status.worst_lateness_ns, line.status.adjusted_samples});
        }
    }
    return rows;
}

}  // namespace

TerminalStatus::TerminalStatus(const SendSession& session, QObject* parent)
    : QObject(parent), _session(session) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, &TerminalStatus::_show);
    // The first table appears one interval after construction, and only while an event loop runs.
    _timer.start(refresh_ms);
}

void TerminalStatus::finish() {
    _timer.stop();
    _show();
}

void TerminalStatus::_show() {
    const winsize size = terminal_size();
    const std::vector<std::string> table = status_table(
        double(_clock.elapsed()) / 1000.0, status_rows(_session), size.ws_col, size.ws_row);
    // Uses the count of the previous draw, so `_lines_shown` may change only after this.
    const std::string text = redraw_text(_lines_shown, table);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    _lines_shown = table.size();
}

}  // namespace tools::send
