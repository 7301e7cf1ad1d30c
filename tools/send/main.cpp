// tracking-data-send: the window's datagrams at exact rates, from a script or a CI job.
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "SendOptions.h"
#include "SendSession.h"
#include "StatusLine.h"
#include "TruthFile.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/ToolStart.h"

namespace {

constexpr int truth_write_failed_exit_code = 1;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<SendCommandLine>(
        app, "tracking-data-send",
        "Streams synthetic camera-tracking datagrams over UDP at an exact rate: parameters "
        "messages at the rate (default 50 per second) and one constants message per second "
        "to every destination.");
    if (!options) {
        return usage_exit_code;
    }
    const SendOptions& send_options = *options;

    std::unique_ptr<TruthFile> truth;
    if (!send_options.truth_file.empty()) {
        auto created = TruthFile::create(send_options.truth_file);
        if (auto* error = std::get_if<std::string>(&created)) {
            return usage_error("--truth: " + *error);
        }
        truth = std::move(std::get<std::unique_ptr<TruthFile>>(created));
    }

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    SendSession session(send_options, std::move(truth));
    const std::unique_ptr<Deadline> deadline = quit_after(send_options.duration, app);
    std::unique_ptr<StatusLine> status_line;
    if (!send_options.quiet && ::isatty(STDOUT_FILENO)) {
        status_line = std::make_unique<StatusLine>(session);
    }

    const int exit_code = app.exec();
    const bool truth_written = session.stop();
    if (status_line) {
        status_line->finish();
    }
    if (!truth_written) {
        std::fprintf(stderr,
                     "tracking-data-send: --truth: the file could not be written in full\n");
        return truth_write_failed_exit_code;
    }
    return exit_code;
}
