/*
 * Turns SIGINT and SIGTERM into a Qt signal through a pipe. The handler only writes the signal's
 * number; the event loop then sees the read end become readable and emits stop_requested from
 * ordinary code. The pipe ends are shared globals, so only one StopSignals may exist at a time.
 */
#include "common/StopSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace tools {

namespace {

// Written by the handler, so plain ints set before the handlers are installed.
int pipe_read_end = -1;
int pipe_write_end = -1;

constexpr int stop_signals[] = {SIGINT, SIGTERM};

void on_signal(int signal_number) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved_errno = errno;
    const auto byte = static_cast<unsigned char>(signal_number);
    (void)::write(pipe_write_end, &byte, 1);  // a full pipe already holds a request
    errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    // Non-blocking, so the handler cannot hang on a full pipe and the reading loop ends once the
    // pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    pipe_read_end = ends[0];
    pipe_write_end = ends[1];
    _notifier = new QSocketNotifier(pipe_read_end, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &StopSignals::_on_pipe_readable);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : stop_signals) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    // Default handling comes back before the pipe closes, so the handler cannot write to a closed
    // descriptor.
    for (const int signal_number : stop_signals) {
        std::signal(signal_number, SIG_DFL);
    }
    delete _notifier;
    ::close(pipe_read_end);
    ::close(pipe_write_end);
    pipe_read_end = pipe_write_end = -1;
}

void StopSignals::_on_pipe_readable() {
    unsigned char byte = 0;
    while (::read(pipe_read_end, &byte, 1) == 1) {
        Q_EMIT stop_requested(byte);
    }
}

}  // namespace tools
