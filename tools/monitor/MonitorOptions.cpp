#include "MonitorOptions.h"

#include <QCommandLineParser>

#include "core/EscapedText.h"
#include "net/AddressResolver.h"

namespace tools::monitor {

namespace {

constexpr const char* default_address = "127.0.0.1";
constexpr const char* default_listen = "60001";

}  // namespace

MonitorCommandLine::MonitorCommandLine(QCommandLineParser& parser)
    : _parser(parser),
      _listen("listen",
              QStringLiteral("Listen on UDP PORT at the IPv4 address ADDR (default %1); repeat "
                             "for more ports (default %1:%2).")
                  .arg(default_address, default_listen),
              "[ADDR:]PORT"),
      _duration("duration", "Stop after SECONDS (default: run until interrupted).", "SECONDS"),
      _json("json", "Write one JSON object per source per second instead of the table."),
      _format("format",
              "Read every datagram as FORMAT: text, freed or opentrackio (default: auto, the "
              "format each datagram's first bytes say).",
              "FORMAT"),
      _record("record",
              "Write every datagram received, malformed ones too, to FILE as a pcap capture "
              "with the system's receive times in nanoseconds.",
              "FILE"),
      _interface("interface",
                 "Join multicast groups given with --listen (such as 239.135.1.1:55555) on the "
                 "interface with this IPv4 address (default: the one the system routes them to).",
                 "ADDR") {
    _parser.addOptions({_listen, _duration, _json, _format, _record, _interface});
}

std::variant<MonitorOptions, std::string> MonitorCommandLine::read() const {
    if (!_parser.positionalArguments().isEmpty()) {
        return "unexpected argument " + quoted(_parser.positionalArguments().front().toStdString());
    }
    MonitorOptions options;
    QStringList endpoints = _parser.values(_listen);
    if (endpoints.isEmpty()) {
        endpoints.append(default_listen);
    }
    for (const QString& text : endpoints) {
        auto endpoint = tools::parse_endpoint(text.toStdString(), default_address);
        if (auto* error = std::get_if<std::string>(&endpoint)) {
            return "--listen: " + *error;
        }
        const tools::Endpoint& parsed = std::get<tools::Endpoint>(endpoint);
        if (!net::AddressResolver::parse_numeric(parsed.host)) {
            return "--listen: address " + quoted(parsed.host) + " is not a numeric IPv4 address";
        }
        options.listen.push_back(parsed);
    }
    if (_parser.isSet(_duration)) {
        auto seconds = tools::parse_seconds(_parser.value(_duration).toStdString());
        if (auto* error = std::get_if<std::string>(&seconds)) {
            return "--duration: " + *error;
        }
        options.duration = std::get<double>(seconds);
    }
    options.json = _parser.isSet(_json);
    if (_parser.isSet(_interface)) {
        options.interface = _parser.value(_interface).toStdString();
        if (!net::AddressResolver::parse_numeric(options.interface)) {
            return "--interface: " + quoted(options.interface) + " is not a numeric IPv4 address";
        }
    }
    if (_parser.isSet(_format) && _parser.value(_format) != "auto") {
        const std::string name = _parser.value(_format).toStdString();
        options.format = wire::format_named(name);
        if (!options.format) {
            return "--format: " + quoted(name) + " is not auto, text, freed or opentrackio";
        }
    }
    if (_parser.isSet(_record)) {
        options.record = _parser.value(_record).toStdString();
    }
    return options;
}

}  // namespace tools::monitor
