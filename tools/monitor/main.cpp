// tracking-data-monitor: what arrives on a port, per source, for people who build receivers.
#include <QCoreApplication>
#include <QTemporaryFile>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Monitor.h"
#include "MonitorOptions.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/ToolStart.h"
#include "core/EscapedText.h"

namespace tools::monitor {

namespace {

constexpr int malformed_exit_code = 1;
constexpr int recording_failed_exit_code = 3;
constexpr int nothing_arrived_exit_code = 4;

// The truth file at `path`, or nothing once usage_error() has said why it cannot be read.
std::optional<TruthTable> read_truth(const std::string& path) {
    auto truth = TruthTable::read(path);
    if (const auto* reason = std::get_if<std::string>(&truth)) {
        tools::usage_error("--truth: " + *reason);
        return std::nullopt;
    }
    return std::move(std::get<TruthTable>(truth));
}

// The exit code once the run has ended, after the HTML report, if one was asked for, is
// written.
int exit_code(Monitor& monitor, const MonitorOptions& options) {
    if (options.report) {
        if (const auto error = monitor.write_html_report()) {
            std::fprintf(stderr, "tracking-data-monitor: --report: %s\n", error->c_str());
            return recording_failed_exit_code;
        }
    }
    if (monitor.recording_failed()) {
        return recording_failed_exit_code;
    }
    if (monitor.any_malformed() || monitor.verdict_failed() || monitor.any_unexpected()) {
        return malformed_exit_code;
    }
    return monitor.any_datagram() ? 0 : nothing_arrived_exit_code;
}

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<MonitorOptions>(
        app, "tracking-data-monitor",
        "Shows what arrives on UDP ports, or what a capture holds, per source: sample rates, "
        "intervals, the sequence (repeats, reordered, lost), malformed datagrams and the latest "
        "values; with --truth, the verdict against the sender's truth file; with --report, all "
        "of it drawn in one HTML file. Exits with 3 if --record could not write every datagram "
        "to its file or --report its last report, else with 1 if any datagram was malformed, "
        "the verdict failed (a datagram the truth file does not list or with other values, one it "
        "says was sent missing, or a damaged capture), or a stream was not as --expect-rate or "
        "--expect-format said, else with 4 if no datagram arrived "
        "at all, else 0; 2 for a bad command line, a file that cannot be read or written at "
        "the start, a --filter-port that no datagram of the capture goes to, or a damaged "
        "capture (after its figures).",
        monitor_option_table(), read_monitor_options);
    if (!options) {
        return tools::usage_exit_code;
    }
    const MonitorOptions& monitor_options = *options;

    tools::StopSignals stop_signals;
    QObject::connect(&stop_signals, &tools::StopSignals::stop_requested, &app,
                     &QCoreApplication::quit);
    Monitor::Output output = Monitor::Output::json;
    if (!monitor_options.json) {
        output = ::isatty(STDOUT_FILENO) ? Monitor::Output::terminal_table
                                         : Monitor::Output::plain_table;
    }
    Monitor monitor(output, monitor_options.format, monitor_options.protocol_version);
    if (monitor_options.quiet) {
        monitor.report_only_at_finish();
    }
    monitor.expect(monitor_options.expect_rate, monitor_options.expect_format);
    if (monitor_options.report) {
        if (const auto error =
                monitor.keep_html_report(*monitor_options.report, monitor_options.report_every)) {
            return tools::usage_error("--report: " + *error);
        }
    }
    if (monitor_options.read) {
        if (monitor_options.truth) {
            auto truth = read_truth(*monitor_options.truth);
            if (!truth) {
                return tools::usage_exit_code;
            }
            monitor.judge(std::move(*truth), monitor_options.allow_loss_share);
        }
        auto opened = capture::PcapReader::open(*monitor_options.read);
        if (const auto* reason = std::get_if<std::string>(&opened)) {
            return tools::usage_error("--read: " + *reason);
        }
        auto& reader = std::get<capture::PcapReader>(opened);
        const std::optional<std::string> damage =
            monitor.read_capture(reader, monitor_options.filter_port, *monitor_options.read);
        if (const auto port = monitor_options.filter_port;
            port && !damage && !monitor.any_datagram()) {
            // A port that names nothing in the file is a mistake in the command, not a quiet run.
            const std::uint64_t records = reader.counts().records;
            return tools::usage_error("--filter-port: " + core::quoted(*monitor_options.read) +
                                      " holds no UDP datagram to port " + std::to_string(*port) +
                                      " in its " + std::to_string(records) +
                                      (records == 1 ? " record" : " records"));
        }
        monitor.finish();
        const int code = exit_code(monitor, monitor_options);
        return damage ? tools::usage_error("--read: " + *damage) : code;
    }
    // A live run is judged once the sender has ended and its truth file is whole, on what the
    // recording kept: the --record file, or one of its own for the run.
    QTemporaryFile kept;
    std::optional<std::string> recording = monitor_options.record;
    if (monitor_options.truth && !recording) {
        if (!kept.open()) {
            return tools::usage_error("--truth: no file to keep the run's datagrams in");
        }
        recording = kept.fileName().toStdString();
    }
    if (recording) {
        if (const auto error = monitor.record(*recording)) {
            return tools::usage_error(*error);
        }
    }
    for (const net::Endpoint endpoint : monitor_options.listen) {
        if (const auto error = monitor.listen(endpoint, monitor_options.interface)) {
            return tools::usage_error(*error);
        }
    }
    const std::unique_ptr<tools::Deadline> deadline =
        tools::quit_after(monitor_options.duration, app);

    app.exec();
    monitor.finish();
    if (monitor_options.truth) {
        auto truth = read_truth(*monitor_options.truth);
        auto kept_capture = capture::PcapReader::open(*recording);
        if (const auto* reason = std::get_if<std::string>(&kept_capture)) {
            return tools::usage_error("--truth: the run's datagrams: " + *reason);
        }
        if (!truth) {
            return tools::usage_exit_code;
        }
        monitor.judge_capture(std::move(*truth), std::get<capture::PcapReader>(kept_capture),
                              monitor_options.allow_loss_share);
    }
    return exit_code(monitor, monitor_options);
}

}  // namespace tools::monitor

int main(int argc, char** argv) {
    return tools::run_tool("tracking-data-monitor", tools::monitor::run, argc, argv);
}
