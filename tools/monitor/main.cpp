// tracking-data-monitor: what arrives on a port, per source, for people who build receivers.
#include <QCoreApplication>

#include <unistd.h>

#include <memory>

#include "Monitor.h"
#include "MonitorOptions.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/ToolStart.h"

namespace tools::monitor {

namespace {

constexpr int malformed_exit_code = 1;
constexpr int recording_failed_exit_code = 3;
constexpr int nothing_arrived_exit_code = 4;

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<MonitorOptions>(
        app, "tracking-data-monitor",
        "Shows what arrives on UDP ports, per source: sample rates, intervals, the sequence "
        "(repeats, reordered, lost), malformed datagrams and the latest values. Exits with 3 if "
        "--record could not write every datagram to its file, else with 1 if any datagram was "
        "malformed, else with 4 if no datagram arrived at all, else 0; 2 for a bad command "
        "line.",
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
    if (monitor_options.record) {
        if (const auto error = monitor.record(*monitor_options.record)) {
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
    if (monitor.recording_failed()) {
        return recording_failed_exit_code;
    }
    if (monitor.any_malformed()) {
        return malformed_exit_code;
    }
    return monitor.any_datagram() ? 0 : nothing_arrived_exit_code;
}

}  // namespace tools::monitor

int main(int argc, char** argv) { return tools::monitor::run(argc, argv); }
