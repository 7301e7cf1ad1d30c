// tracking-data-monitor: what arrives on a port, per source, for people who build receivers.
#include <QCoreApplication>
#include <QTemporaryFile>

#include <fcntl.h>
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

// The truth file at `path`, or nothing once usage_error() has said why it cannot be read.
std::optional<TruthTable> read_truth(const std::string& path) {
    // The result holds either the table or the reason as a string, so the string is tested for
    // first and the table is taken only once it is ruled out.
    auto truth = TruthTable::read(path);
    if (const auto* reason = std::get_if<std::string>(&truth)) {
        tools::usage_error("--truth: " + *reason);
        return std::nullopt;
    }
    return std::move(std::get<TruthTable>(truth));
}

// The exit code once the run has ended, after the HTML report, if one was asked for, is
// written.
int final_code(Monitor& monitor, const MonitorOptions& options) {
    // Each check below notes its own finding and none returns early, so a run can have several;
    // outcome.code() settles which one the process exits with.
    tools::exit_code::Outcome outcome;
    if (options.report) {
        if (const auto error = monitor.write_html_report()) {
            std::fprintf(stderr, "tracking-data-monitor: --report: %s\n", error->c_str());
            outcome.note(tools::exit_code::write_failed);
        }
    }
    // A recording that broke off counts like a report that could not be written: both leave the
    // user without a file they asked for.
    if (monitor.recording_failed()) {
        outcome.note(tools::exit_code::write_failed);
    }
    if (monitor.any_malformed() || monitor.verdict_failed() || monitor.any_unexpected()) {
        outcome.note(tools::exit_code::failed);
    }
    if (!monitor.any_datagram()) {
        outcome.note(tools::exit_code::nothing_arrived);
    }
    return outcome.code();
}

}  // namespace

// Runs the tool once and returns its exit code. The set-up is shared; then --read goes through a
// capture file and returns without entering the event loop, while a live run listens until it is
// told to quit and is judged afterwards. What keeps a run from starting, such as a bad option, an
// unreadable capture or a port that cannot be opened, returns a usage error.
int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<MonitorOptions>(
        app, "tracking-data-monitor", monitor_help(), monitor_option_table(), read_monitor_options);
    if (!options) {
        return tools::usage_exit_code;
    }
    const MonitorOptions& monitor_options = *options;

    tools::StopSignals stop_signals;
    // A stop signal only ends the event loop, so app.exec() returns and the final report, the
    // verdict and the exit code still follow.
    QObject::connect(&stop_signals, &tools::StopSignals::stop_requested, &app,
                     &QCoreApplication::quit);
    Monitor::Output output = Monitor::Output::json;
    if (!monitor_options.json) {
        // Asked before --quiet redirects stdout below: after that, the answer would be about
        // /dev/null and not about where the tool was started.
        output = ::isatty(STDOUT_FILENO) ? Monitor::Output::terminal_table
                                         : Monitor::Output::plain_table;
    }
    Monitor monitor(output, monitor_options.format, monitor_options.protocol_version);
    // --quiet implies this too: reports during the run would be made only to be thrown away.
    if (monitor_options.summary || monitor_options.quiet) {
        monitor.report_only_at_finish();
    }
    if (monitor_options.quiet) {
        // Nothing reaches stdout, whichever part writes there: the reports, the verdict.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Replacing the descriptor itself catches every writer to stdout in the process. stderr is
        // left alone, so warnings and usage errors still show.
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            return tools::usage_error("--quiet: /dev/null cannot be opened");
        }
        ::close(null);
    }
    // The expectations, the frame clock and the report are all set up before the first datagram is
    // read, so they cover the run from its start.
    monitor.expect(monitor_options.expect_rate, monitor_options.expect_format);
    if (const auto& frames = monitor_options.frames) {
        if (!frames->tai_caveat.empty()) {
            std::fprintf(stderr, "tracking-data-monitor: warning: --frame-rate: %s\n",
                         frames->tai_caveat.c_str());
        }
        monitor.measure_frames(FrameClock(frames->rate), frames->tai, frames->receiver_delay_ns);
    }
    if (monitor_options.report) {
        if (const auto error =
                monitor.keep_html_report(*monitor_options.report, monitor_options.report_every)) {
            return tools::usage_error("--report: " + *error);
        }
    }
    if (monitor_options.read) {
        if (monitor_options.truth) {
            // A capture is complete already, so its truth is read up front and handed over before
            // the first record. A live run has to do this in the opposite order.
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
        // Damage does not end the run here: what was read before it is still reported, and the
        // reason is given last.
        const std::optional<std::string> damage =
            monitor.read_capture(reader, monitor_options.filter_port, *monitor_options.read);
        // With damage the check is skipped, since datagrams to the port may lie beyond the point
        // where reading stopped.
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
        // Called even when the capture was damaged, because this also writes the HTML report; the
        // usage error then takes the place of its code.
        const int code = final_code(monitor, monitor_options);
        return damage ? tools::usage_error("--read: " + *damage) : code;
    }
    // A live run is judged once the sender has ended and its truth file is whole, on what the
    // recording kept: the --write file, or one of its own for the run.
    QTemporaryFile kept;
    std::optional<std::string> recording = monitor_options.record;
    if (monitor_options.truth && !recording) {
        // Only an opened temporary file has a name to record to. The object removes the file when
        // it is destroyed, so it is declared at this level to last until the capture has been
        // judged.
        if (!kept.open()) {
            return tools::usage_error("--truth: no file to keep the run's datagrams in");
        }
        recording = kept.fileName().toStdString();
    }
    // Recording starts before any port is opened, so that no datagram arrives ahead of it and is
    // missing from the verdict.
    if (recording) {
        if (const auto error = monitor.record(*recording)) {
            return tools::usage_error(*error);
        }
    }
    for (const net::Endpoint endpoint : monitor_options.listen) {
        if (const auto error = monitor.listen(endpoint, monitor_options.interface)) {
            return tools::usage_error("--listen: " + *error);
        }
    }
    // Held in a local so that the deadline lives for as long as the event loop runs.
    const std::unique_ptr<tools::Deadline> deadline =
        tools::quit_after(monitor_options.duration, app);

    app.exec();
    monitor.finish();
    // With a truth file `recording` always has a value here: the --write path, or the temporary
    // file's name set above.
    if (monitor_options.truth) {
        auto truth = read_truth(*monitor_options.truth);
        auto kept_capture = capture::PcapReader::open(*recording);
        if (const auto* reason = std::get_if<std::string>(&kept_capture)) {
            return tools::usage_error("--truth: the run's datagrams: " + *reason);
        }
        // Tested after the recording, so that if both are unreadable both reasons are printed;
        // read_truth() has already given its own.
        if (!truth) {
            return tools::usage_exit_code;
        }
        monitor.judge_capture(std::move(*truth), std::get<capture::PcapReader>(kept_capture),
                              monitor_options.allow_loss_share);
    }
    // Comes after the judging, so that the report and the exit code both take in the verdict.
    return final_code(monitor, monitor_options);
}

}  // namespace tools::monitor

int main(int argc, char** argv) {
    return tools::run_tool("tracking-data-monitor", tools::monitor::run, argc, argv);
}
