// tracking-data-send: the window's datagrams at exact rates, from a script or a CI job.
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "PcapOut.h"
#include "SendOptions.h"
#include "SendSession.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/TerminalStatus.h"
#include "common/ToolStart.h"
#include "common/TruthFile.h"

namespace tools::send {

namespace {

int truth_write_failed() {
    std::fprintf(stderr, "tracking-data-send: --truth: the file could not be written in full\n");
    return exit_code::write_failed;
}

// Whether the counts and the status table are printed: on a terminal, without --quiet.
bool on_terminal(const SendOptions& options) { return !options.quiet && ::isatty(STDOUT_FILENO); }

// --write: the stream written to the file, with nothing sent.
int write_capture_file(const SendOptions& options, TruthFile* truth) {
    auto writer = capture::PcapWriter::create(options.pcap_out);
    if (auto* error = std::get_if<std::string>(&writer)) {
        return usage_error("--write: " + *error);
    }
    Totals totals;
    if (auto error = write_pcap(options, std::get<capture::PcapWriter>(writer), truth, totals)) {
        std::fprintf(stderr, "tracking-data-send: --write: %s\n", error->c_str());
        return exit_code::write_failed;
    }
    if (truth != nullptr && !truth->finish()) {
        return truth_write_failed();
    }
    if (on_terminal(options)) {
        std::printf("%s\n", totals_text(totals, options.pcap_out).c_str());
    }
    return exit_code::ok;
}

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<SendOptions>(app, "tracking-data-send", send_help(),
                                                        send_option_table(), read_send_options);
    if (!options) {
        return usage_exit_code;
    }
    const SendOptions& send_options = *options;
    if (!send_options.format.timestamp_caveat.empty()) {
        std::fprintf(stderr, "tracking-data-send: warning: %s\n",
                     send_options.format.timestamp_caveat.c_str());
    }

    std::unique_ptr<TruthFile> truth;
    if (!send_options.truth_file.empty()) {
        auto created = TruthFile::create(send_options.truth_file, send_options.value_faults.any());
        if (auto* error = std::get_if<std::string>(&created)) {
            return usage_error("--truth: " + *error);
        }
        truth = std::move(std::get<std::unique_ptr<TruthFile>>(created));
    }

    if (!send_options.pcap_out.empty()) {
        return write_capture_file(send_options, truth.get());
    }

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    // A replay ends by itself once everything is sent. The call by name leaves the queued
    // event wholly to QtCore, which the engine thread and the main thread share safely.
    SendSession session(send_options, std::move(truth),
                        [&app] { QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection); });
    const std::unique_ptr<Deadline> deadline = quit_after(send_options.duration, app);
    // Off a terminal, and with --quiet, nothing goes to stdout at all.
    std::unique_ptr<TerminalStatus> status;
    if (on_terminal(send_options)) {
        status = std::make_unique<TerminalStatus>(
            [&session] { return status_table(session.status_rows()); });
    }

    exit_code::Outcome outcome;
    outcome.note(app.exec());
    const bool truth_written = session.stop();
    if (status) {
        status->finish();
        std::printf("%s\n", totals_text(session.totals()).c_str());
    }
    if (!truth_written) {
        outcome.note(truth_write_failed());
    }
    const std::vector<std::string> unserved = session.unserved();
    for (const std::string& line : unserved) {
        std::fprintf(stderr, "tracking-data-send: warning: %s\n", line.c_str());
    }
    if (!unserved.empty()) {
        outcome.note(exit_code::failed);
    }
    // A damaged capture was sent up to the damage, and is named now that the sending is over.
    if (send_options.replay && send_options.replay->capture->damage) {
        outcome.note(usage_error("--replay: " + *send_options.replay->capture->damage));
    }
    return outcome.code();
}

}  // namespace tools::send

int main(int argc, char** argv) {
    return tools::run_tool("tracking-data-send", tools::send::run, argc, argv);
}
