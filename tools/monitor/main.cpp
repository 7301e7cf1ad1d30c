// tracking-data-monitor: what arrives on a port, per source, for people who build receivers.
#include <QCoreApplication>

#include <unistd.h>

#include <memory>

#include "Monitor.h"
#include "MonitorOptions.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/ToolStart.h"
#include "net/AddressResolver.h"

namespace {

constexpr int malformed_exit_code = 1;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<MonitorCommandLine>(
        app, "tracking-data-monitor",
        "Shows what arrives on UDP ports, per source: message rates, intervals, counter "
        "repeats and gaps, malformed datagrams and the latest values. Exits with 1 if any "
        "datagram was malformed, else 0.");
    if (!options) {
        return usage_exit_code;
    }
    const MonitorOptions& monitor_options = *options;

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    Monitor::Output output = Monitor::Output::json;
    if (!monitor_options.json) {
        output = ::isatty(STDOUT_FILENO) ? Monitor::Output::terminal_table
                                         : Monitor::Output::plain_table;
    }
    Monitor monitor(output, monitor_options.format);
    for (const Endpoint& endpoint : monitor_options.listen) {
        if (const auto error = monitor.listen(
                endpoint, *AddressResolver::parse_numeric(monitor_options.interface))) {
            return usage_error(*error);
        }
    }
    const std::unique_ptr<Deadline> deadline = quit_after(monitor_options.duration, app);

    app.exec();
    monitor.finish();
    return monitor.any_malformed() ? malformed_exit_code : 0;
}
