#pragma once

#include <QCommandLineOption>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/OptionValues.h"
#include "wire/Formats.h"

class QCommandLineParser;

namespace tools::monitor {

struct MonitorOptions {
    std::vector<tools::Endpoint> listen;
    std::optional<double> duration;  // seconds; none: until interrupted
    bool json = false;
    std::optional<wire::Format> format;  // none: each datagram's own
    std::optional<std::string> record;   // the capture file, if any
    std::string interface = "0.0.0.0";   // where multicast groups are joined
};

// The options of tracking-data-monitor: defines them on a parser and reads them back once
// the parser has taken the command line.
class MonitorCommandLine {
public:
    explicit MonitorCommandLine(QCommandLineParser& parser);

    // The options, or a one-line reason why the command line cannot be used.
    std::variant<MonitorOptions, std::string> read() const;

private:
    QCommandLineParser& _parser;
    const QCommandLineOption _listen;
    const QCommandLineOption _duration;
    const QCommandLineOption _json;
    const QCommandLineOption _format;
    const QCommandLineOption _record;
    const QCommandLineOption _interface;
};

}  // namespace tools::monitor
