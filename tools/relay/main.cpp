// tracking-data-relay: between a tracker and a receiver, every datagram forwarded as it
// arrives, with faults on purpose and a record of what was done.
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Relay.h"
#include "RelayOptions.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/TerminalStatus.h"
#include "common/ToolStart.h"

namespace tools::relay {

namespace {

constexpr int malformed_exit_code = 1;
constexpr int write_failed_exit_code = 3;

// "tracking-data-relay: malformed: bad_checksum 3, wrong_length 1", when any came in.
void report_malformed(const InputSources& inputs) {
    std::string text;
    for (const auto& [reason, count] : inputs.malformed_reasons()) {
        text += (text.empty() ? "" : ", ") + reason + ' ' + std::to_string(count);
    }
    if (!text.empty()) {
        std::fprintf(stderr, "tracking-data-relay: malformed: %s\n", text.c_str());
    }
}

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<RelayOptions>(
        app, "tracking-data-relay",
        "Forwards every UDP datagram that arrives on the --listen ports, byte for byte and at "
        "once (or with --format converted, with --rate re-timed), to every --to destination, "
        "optionally through faults on purpose, with a truth file for tracking-data-monitor "
        "--truth. Malformed datagrams (text, FreeD or OpenTrackIO "
        "that the decoders refuse) are counted and, without --pass-malformed, not forwarded. "
        "Exits with 3 if a --truth, --record-in or --record-out file could not be written in "
        "full, else with 1 if any malformed datagram arrived, else 0; 2 for a bad command line, "
        "a port it cannot listen on, a file it cannot create, or OpenTrackIO's --timestamps tai "
        "where neither the kernel nor tzdata gives TAI-UTC.",
        relay_option_table(), read_relay_options);
    if (!options) {
        return usage_exit_code;
    }
    if (!options->timestamp_caveat.empty()) {
        std::fprintf(stderr, "tracking-data-relay: warning: %s\n",
                     options->timestamp_caveat.c_str());
    }

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    auto started = Relay::start(*options);
    if (auto* error = std::get_if<std::string>(&started)) {
        return usage_error(*error);
    }
    Relay& relay = *std::get<std::unique_ptr<Relay>>(started);
    const std::unique_ptr<Deadline> deadline = quit_after(options->duration, app);
    std::unique_ptr<TerminalStatus> status;
    if (!options->quiet && ::isatty(STDOUT_FILENO)) {
        status = std::make_unique<TerminalStatus>(
            [&relay] { return status_table(relay.status_rows()); });
    }

    app.exec();
    const bool written = relay.finish();
    if (status) {
        status->finish();
    }
    report_malformed(relay.inputs());
    if (!written) {
        return write_failed_exit_code;
    }
    return relay.inputs().malformed_reasons().empty() ? 0 : malformed_exit_code;
}

}  // namespace tools::relay

int main(int argc, char** argv) { return tools::relay::run(argc, argv); }
