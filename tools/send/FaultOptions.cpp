/*
 * Registers one command line option per fault and builds a destination from a --to text. The
 * endpoint is read first, then the faults set by options, then those named in the text, all handed
 * to engine::set_fault as name=value. The parser is held by reference, so it must outlive this
 * object and have parsed the command line before destination is called.
 */
#include "FaultOptions.h"

#include <QCommandLineParser>

namespace tools::send {

FaultCommandLine::FaultCommandLine(QCommandLineParser& parser)
    : _parser(parser),
      _faults{{
          {"loss", "Lose each datagram with probability P percent.", "P"},
          {"burst", "Lose P percent of datagrams in bursts of mean length LEN (Gilbert-Elliott).",
           "P:LEN"},
          {"duplicate", "Send each datagram twice with probability P percent.", "P"},
          {"reorder", "Hold a datagram back behind the next with probability P percent.", "P"},
          {"delay", "Delay every datagram by MS milliseconds.", "MS"},
          {"jitter", "Delay each datagram by a random 0 to MS milliseconds more.", "MS"},
          {"corrupt", "Flip every bit of one random byte with probability P percent.", "P"},
          {"outage", "Send nothing for SECONDS at the end of every EVERY seconds.",
           "SECONDS/EVERY"},
          {"drift", "Run the stream's clock PPM parts per million fast (negative: slow).", "PPM"},
      }} {
    for (const QCommandLineOption& fault : _faults) {
        _parser.addOption(fault);
    }
}

std::variant<SendDestination, std::string> FaultCommandLine::destination(
    const std::string& text) const {
    // Without a comma this is npos: substr then takes the whole text as the endpoint, and the loop
    // over the text's own faults does not run.
    const std::size_t comma = text.find(',');
    auto endpoint = tools::parse_endpoint(text.substr(0, comma));
    if (auto* error = std::get_if<std::string>(&endpoint)) {
        return "--to: " + *error;
    }
    SendDestination destination{std::get<tools::Endpoint>(endpoint), {}};
    for (const QCommandLineOption& fault : _faults) {
        if (_parser.isSet(fault)) {
            const std::string name = fault.names().front().toStdString();
            if (auto error = engine::set_fault(destination.faults,
                                               name + "=" + _parser.value(fault).toStdString())) {
                return "--" + name + ": " + *error;
            }
        }
    }
    // start sits on the comma before an item. In "HOST:PORT,loss=5,jitter=2" the items are loss=5
    // and jitter=2. For the last one end is npos, so the length is huge and substr cuts it at the
    // end of the text.
    for (std::size_t start = comma; start != std::string::npos;) {
        const std::size_t end = text.find(',', start + 1);
        const std::string item = text.substr(start + 1, end - start - 1);
        if (auto error = engine::set_fault(destination.faults, item)) {
            return "--to: " + *error;
        }
        start = end;
    }
    return destination;
}

}  // namespace tools::send
