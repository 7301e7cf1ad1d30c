// tracking-data-relay: between a tracker and a receiver, every datagram forwarded as it
// arrives, with faults on purpose and a record of what was done.
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "RelayOptions.h"
#include "RelayRun.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/TerminalStatus.h"
#include "common/ToolStart.h"

namespace tools::relay {

namespace {

// "tracking-data-relay: malformed: bad_checksum 3, wrong_length 1", when any came in.
void report_malformed(const std::map<std::string, std::uint64_t, std::less<>>& reasons) {
    // Reasons come out in the map's sorted order, and the separator goes in only once text holds
    // something. An empty map leaves text empty, and then nothing is printed at all.
    std::string text;
    for (const auto& [reason, count] : reasons) {
        text += (text.empty() ? "" : ", ") + reason + ' ' + std::to_string(count);
    }
    if (!text.empty()) {
        std::fprintf(stderr, "tracking-data-relay: malformed: %s\n", text.c_str());
    }
}

// What the run's bounds and its loop guard did, where they did anything.
void report_bounds(const Relay& relay) {
    // Each counter has its own test, so a run in which none of them rose prints nothing. The casts
    // make the arguments fit %llu whatever integer type the counters have.
    if (relay.looped() > 0) {
        std::fprintf(stderr,
                     "tracking-data-relay: %llu datagrams came back from the relay's own socket "
                     "and were dropped: a destination leads back to a --listen address\n",
                     static_cast<unsigned long long>(relay.looped()));
    }
    if (relay.overflowed() > 0) {
        std::fprintf(stderr,
                     "tracking-data-relay: %llu datagrams of streams beyond the first %zu went "
                     "to the stream of other sources\n",
                     static_cast<unsigned long long>(relay.overflowed()),
                     wire::StreamTable::max_streams);
    }
    if (relay.evicted_senders() > 0) {
        std::fprintf(stderr,
                     "tracking-data-relay: %llu senders were forgotten for newer ones beyond %zu "
                     "at once; their unfinished OpenTrackIO samples with them\n",
                     static_cast<unsigned long long>(relay.evicted_senders()),
                     wire::StreamTable::max_senders);
    }
}

// Both conditions are noted rather than returned at once, so that Outcome settles which code
// stands when a write failed and malformed datagrams came in as well.
int final_code(bool written, const std::map<std::string, std::uint64_t, std::less<>>& reasons) {
    exit_code::Outcome outcome;
    if (!written) {
        outcome.note(exit_code::write_failed);
    }
    if (!reasons.empty()) {
        outcome.note(exit_code::failed);
    }
    return outcome.code();
}

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<RelayOptions>(app, "tracking-data-relay", relay_help(),
                                                         relay_option_table(), read_relay_options);
    if (!options) {
        return usage_exit_code;
    }
    if (!options->timestamp_caveat.empty()) {
        std::fprintf(stderr, "tracking-data-relay: warning: %s\n",
                     options->timestamp_caveat.c_str());
    }

    // A capture is relayed to its end inside this one call and returns from here, so neither the
    // signal handling nor the event loop below is set up for it.
    if (options->read) {
        auto relayed = relay_capture(*options);
        if (auto* error = std::get_if<std::string>(&relayed)) {
            return usage_error(*error);
        }
        const CaptureRelayed& done = std::get<CaptureRelayed>(relayed);
        report_malformed(done.malformed_reasons);
        // The malformed counts are printed before this test so that they appear for a damaged
        // capture too. Damage then decides the exit code alone, whatever was written.
        if (done.damage) {
            return usage_error("--read: " + *done.damage);
        }
        return final_code(done.written, done.malformed_reasons);
    }

    StopSignals stop_signals;
    // A stop request only ends app.exec(), so finish() and the reports after the loop still run.
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    auto started = LiveRelay::start(*options);
    if (auto* error = std::get_if<std::string>(&started)) {
        return usage_error(*error);
    }
    // The relay stays owned by the pointer inside started. This reference and the status lambda
    // both lean on it, so started must outlive them, which its earlier declaration ensures.
    LiveRelay& relay = *std::get<std::unique_ptr<LiveRelay>>(started);
    const std::unique_ptr<Deadline> deadline = quit_after(options->duration, app);
    std::unique_ptr<TerminalStatus> status;
    // Without a terminal on stdout, or with quiet set, status stays null, which is why it is
    // tested again after the loop.
    if (!options->quiet && ::isatty(STDOUT_FILENO)) {
        status = std::make_unique<TerminalStatus>(
            [&relay] { return status_table(relay.status_rows()); });
    }

    app.exec();
    // The order counts here: the relay finishes first and its result is kept for the exit code,
    // then the status table ends, and only then do the reports go to stderr.
    const bool written = relay.finish();
    if (status) {
        status->finish();
    }
    report_malformed(relay.relay().inputs().malformed_reasons());
    report_bounds(relay.relay());
    return final_code(written, relay.relay().inputs().malformed_reasons());
}

}  // namespace tools::relay

int main(int argc, char** argv) {
    return tools::run_tool("tracking-data-relay", tools::relay::run, argc, argv);
}
