/*
 * A timer redraws a status table in place on stdout. Each tick asks the terminal for its size,
 * lays the table out to fit, and writes over the lines of the draw before, whose count carries
 * over.
 */
#include "TerminalStatus.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "Stdout.h"

namespace tools {

namespace {

constexpr int refresh_ms = 200;

// The terminal's columns and lines, 80 × 24 where it does not say.
winsize terminal_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        // Zeroed so that a failed call, like a reported 0 or 1, takes the defaults below.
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

}  // namespace

TerminalStatus::TerminalStatus(Contents contents, QObject* parent)
    : QObject(parent), _contents(std::move(contents)) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, &TerminalStatus::_show);
    _timer.start(refresh_ms);
}

void TerminalStatus::finish() {
    // Stopped before the last draw, so no later tick writes over the prompt.
    _timer.stop();
    _show();
}

void TerminalStatus::_show() {
    const winsize size = terminal_size();
    const std::vector<std::string> lines =
        status_lines(double(_clock.elapsed()) / 1000.0, _contents(), size.ws_col, size.ws_row);
    const std::string text = redraw_text(_lines_shown, lines);
    write_stdout(text);
    _lines_shown = lines.size();
}

}  // namespace tools
