// tracking-data-send: the window's datagrams and schedule, from a script or a CI job.
#include <QCoreApplication>

#include <unistd.h>

#include <memory>

#include "SendOptions.h"
#include "SendSession.h"
#include "StatusLine.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/ToolStart.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<SendCommandLine>(
        app, "tracking-data-send",
        "Streams synthetic camera-tracking datagrams over UDP, as the window does: fifty "
        "parameters messages and one constants message per second to every destination.");
    if (!options) {
        return usage_exit_code;
    }
    const SendOptions& send_options = *options;

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    SendSession session(send_options);
    std::unique_ptr<Deadline> deadline;
    if (send_options.duration) {
        deadline = std::make_unique<Deadline>(*send_options.duration);
        QObject::connect(deadline.get(), &Deadline::expired, &app, &QCoreApplication::quit);
    }
    std::unique_ptr<StatusLine> status_line;
    if (!send_options.quiet && ::isatty(STDOUT_FILENO)) {
        status_line = std::make_unique<StatusLine>(session);
    }

    const int exit_code = app.exec();
    session.stop();
    if (status_line) {
        status_line->finish();
    }
    return exit_code;
}
