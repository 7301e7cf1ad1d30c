#pragma once

#include <QCommandLineOption>

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "common/OptionValues.h"
#include "engine/Faults.h"

class QCommandLineParser;

namespace tools::send {

// A destination with the faults its datagrams get.
struct SendDestination {
    tools::Endpoint endpoint;
    engine::FaultSettings faults;
};

// The fault options of the sender, one per fault, for every destination, and the faults a
// destination names after its address: "--to HOST:PORT,loss=5,jitter=2". A destination's
// own values take precedence.
class FaultCommandLine {
public:
    explicit FaultCommandLine(QCommandLineParser& parser);

    // The destination of one "--to" text with its faults, or a one-line reason.
    std::variant<SendDestination, std::string> destination(const std::string& text) const;

private:
    QCommandLineParser& _parser;
    const std::array<QCommandLineOption, 9> _faults;
};

}  // namespace tools::send
