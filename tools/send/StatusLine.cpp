#include "StatusLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "SendSession.h"
#include "common/ElapsedText.h"

namespace tools::send {

namespace {

constexpr int refresh_ms = 200;

// Longer text would wrap, and a wrapped line can no longer be rewritten in place.
std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) {
        return 80;
    }
    return size.ws_col;
}

}  // namespace

StatusLine::StatusLine(const SendSession& session, QObject* parent)
    : QObject(parent), _session(session) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, &StatusLine::_show);
    _timer.start(refresh_ms);
}

void StatusLine::finish() {
    _timer.stop();
    _show();
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void StatusLine::_show() {
    std::string text = _text();
    const std::size_t width = terminal_width() - 1;
    if (text.size() > width) {
        text.resize(width);
    }
    // Back to the line's start, the new text, then clear whatever the old text left over.
    std::fputs(("\r" + text + "\x1b[K").c_str(), stdout);
    std::fflush(stdout);
}

std::string StatusLine::_text() const {
    std::string text = "elapsed " + tools::elapsed_text(_clock) + " s";
    for (const SendSession::StreamLine& line : _session.status()) {
        char figures[96];
        std::snprintf(figures, sizeof figures, "  camera %zu %.2f/s late max %.2f ms", line.camera,
                      line.status.achieved_rate, double(line.status.worst_lateness_ns) / 1e6);
        text += figures;
        if (line.status.adjusted_samples > 0) {
            // Saturated or left out: the truth file says what and where.
            text += "  adjusted " + std::to_string(line.status.adjusted_samples);
        }
        for (const auto& [destination, sent] : line.sent) {
            text += "  " + destination + " " + std::to_string(sent) + " sent";
        }
    }
    return text;
}

}  // namespace tools::send
