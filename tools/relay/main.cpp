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

constexpr int malformed_exit_code = 1;
constexpr int write_failed_exit_code = 3;

// "tracking-data-relay: malformed: bad_checksum 3, wrong_length 1", when any came in.
void report_malformed(const std::map<std::string, std::uint64_t, std::less<>>& reasons) {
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

int exit_code(bool written, const std::map<std::string, std::uint64_t, std::less<>>& reasons) {
    if (!written) {
        return write_failed_exit_code;
    }
    return reasons.empty() ? 0 : malformed_exit_code;
}

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<RelayOptions>(
        app, "tracking-data-relay",
        "Forwards every UDP datagram that arrives on the --listen ports, byte for byte and at "
        "once (or with --format converted, with --rate re-timed), to every --to destination, "
        "optionally through faults on purpose, with a truth file for tracking-data-monitor "
        "--truth; or with --read relays a capture offline into --pcap-out, exactly as it would "
        "live. Malformed datagrams (text, FreeD or OpenTrackIO "
        "that the decoders refuse) are counted and, without --pass-malformed, not forwarded. "
        "Exits with 3 if a --truth, --record-in, --record-out or --pcap-out file could not be "
        "written in full, else with 1 if any malformed datagram arrived, else 0; 2 for a bad "
        "command line, a destination that leads back to a --listen address, a port it cannot "
        "listen on, a file it cannot create or read (a damaged --read capture after what came "
        "before the damage), or OpenTrackIO's --timestamps tai where neither the kernel nor "
        "tzdata gives TAI-UTC.",
        relay_option_table(), read_relay_options);
    if (!options) {
        return usage_exit_code;
    }
    if (!options->timestamp_caveat.empty()) {
        std::fprintf(stderr, "tracking-data-relay: warning: %s\n",
                     options->timestamp_caveat.c_str());
    }

    if (options->read) {
        auto relayed = relay_capture(*options);
        if (auto* error = std::get_if<std::string>(&relayed)) {
            return usage_error(*error);
        }
        const CaptureRelayed& done = std::get<CaptureRelayed>(relayed);
        report_malformed(done.malformed_reasons);
        if (done.damage) {
            return usage_error("--read: " + *done.damage);
        }
        return exit_code(done.written, done.malformed_reasons);
    }

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    auto started = LiveRelay::start(*options);
    if (auto* error = std::get_if<std::string>(&started)) {
        return usage_error(*error);
    }
    LiveRelay& relay = *std::get<std::unique_ptr<LiveRelay>>(started);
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
    report_malformed(relay.relay().inputs().malformed_reasons());
    report_bounds(relay.relay());
    return exit_code(written, relay.relay().inputs().malformed_reasons());
}

}  // namespace tools::relay

int main(int argc, char** argv) {
    return tools::run_tool("tracking-data-relay", tools::relay::run, argc, argv);
}
