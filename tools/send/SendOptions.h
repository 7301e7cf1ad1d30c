#pragma once

#include <QCommandLineOption>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/OptionValues.h"

class QCommandLineParser;

// A channel that moves, with the limits it swings between.
struct ChannelMotion {
    std::size_t channel;  // position in `channels`
    double lo;
    double hi;
};

struct SendOptions {
    std::vector<Endpoint> destinations;
    std::vector<ChannelMotion> motions;
    std::optional<double> duration;  // seconds; none: until interrupted
    bool quiet = false;
};

// The options of tracking-data-send: defines them on a parser and reads them back once the
// parser has taken the command line.
class SendCommandLine {
public:
    explicit SendCommandLine(QCommandLineParser& parser);

    // The options, or a one-line reason why the command line cannot be used.
    std::variant<SendOptions, std::string> read() const;

private:
    QCommandLineParser& _parser;
    const QCommandLineOption _to;
    const QCommandLineOption _move;
    const QCommandLineOption _duration;
    const QCommandLineOption _quiet;
};
