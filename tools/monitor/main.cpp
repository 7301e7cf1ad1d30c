// tracking-data-monitor: what arrives on a port, per source, for people who build receivers.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Deadline.h"
#include "Monitor.h"
#include "MonitorOptions.h"
#include "StopSignals.h"

namespace {

constexpr int malformed_exit_code = 1;
constexpr int usage_exit_code = 2;

int usage_error(const std::string& reason) {
    std::fprintf(stderr, "tracking-data-monitor: %s\n", reason.c_str());
    return usage_exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tracking-data-monitor");
    QCoreApplication::setApplicationVersion(TRACKGEN_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Shows what arrives on UDP ports, per source: message rates, intervals, counter "
        "repeats and gaps, malformed datagrams and the latest values. Exits with 1 if any "
        "datagram was malformed, else 0.");
    parser.addHelpOption();
    parser.addVersionOption();
    const MonitorCommandLine command_line(parser);
    if (!parser.parse(app.arguments())) {
        return usage_error(parser.errorText().toStdString());
    }
    parser.process(app);  // --help and --version print and exit here
    const auto options = command_line.read();
    if (const auto* reason = std::get_if<std::string>(&options)) {
        return usage_error(*reason);
    }
    // Not a reason, so the options themselves.
    const auto& monitor_options = *std::get_if<MonitorOptions>(&options);

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    Monitor::Output output = Monitor::Output::json;
    if (!monitor_options.json) {
        output = ::isatty(STDOUT_FILENO) ? Monitor::Output::terminal_table
                                         : Monitor::Output::plain_table;
    }
    Monitor monitor(output);
    for (const Endpoint& endpoint : monitor_options.listen) {
        if (const auto error = monitor.listen(endpoint)) {
            return usage_error(*error);
        }
    }
    std::unique_ptr<Deadline> deadline;
    if (monitor_options.duration) {
        deadline = std::make_unique<Deadline>(*monitor_options.duration);
        QObject::connect(deadline.get(), &Deadline::expired, &app, &QCoreApplication::quit);
    }

    app.exec();
    monitor.finish();
    return monitor.any_malformed() ? malformed_exit_code : 0;
}
