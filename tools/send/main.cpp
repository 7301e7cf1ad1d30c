// tracking-data-send: the window's datagrams and schedule, from a script or a CI job.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Deadline.h"
#include "SendOptions.h"
#include "SendSession.h"
#include "StatusLine.h"
#include "StopSignals.h"

namespace {

constexpr int usage_exit_code = 2;

int usage_error(const std::string& reason) {
    std::fprintf(stderr, "tracking-data-send: %s\n", reason.c_str());
    return usage_exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tracking-data-send");
    QCoreApplication::setApplicationVersion(TRACKGEN_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Streams synthetic camera-tracking datagrams over UDP, as the window does: fifty "
        "parameters messages and one constants message per second to every destination.");
    parser.addHelpOption();
    parser.addVersionOption();
    const SendCommandLine command_line(parser);
    if (!parser.parse(app.arguments())) {
        return usage_error(parser.errorText().toStdString());
    }
    parser.process(app);  // --help and --version print and exit here
    const auto options = command_line.read();
    if (const auto* reason = std::get_if<std::string>(&options)) {
        return usage_error(*reason);
    }
    // Not a reason, so the options themselves.
    const auto& send_options = *std::get_if<SendOptions>(&options);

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
