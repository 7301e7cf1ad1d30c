#pragma once

#include <QCommandLineOption>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "FaultOptions.h"
#include "FormatOptions.h"
#include "Replay.h"
#include "common/OptionValues.h"
#include "core/Rate.h"
#include "engine/CameraModel.h"

class QCommandLineParser;

namespace tools::send {

struct SendOptions {
    FormatOptions format;
    std::vector<SendDestination> destinations;
    bool default_destination = false;  // no --to: each camera to its format's default
    // The wave is the window's sine of the clock unless --motion or --period say otherwise.
    engine::MotionPlan plan;
    Rate rate;
    std::size_t cameras = 1;
    std::string truth_file;          // empty: none
    std::optional<double> duration;  // seconds; none: until interrupted
    bool quiet = false;
    // --replay: a capture's payloads sent again, instead of samples of the camera model.
    std::optional<ReplayPlan> replay;
    // --pcap-out: the stream written to this capture file on a virtual clock instead of sent;
    // every destination's host is a numeric IPv4 address then. Empty: sent live.
    std::string pcap_out;
};

// The options of tracking-data-send: defines them on a parser and reads them back once the
// parser has taken the command line.
class SendCommandLine {
public:
    explicit SendCommandLine(QCommandLineParser& parser);

    // The options, or a one-line reason why the command line cannot be used.
    std::variant<SendOptions, std::string> read() const;

private:
    // --replay's capture and how it is sent, once the rest of the command line is good.
    std::variant<ReplayPlan, std::string> read_replay_plan() const;

    QCommandLineParser& _parser;
    const FormatCommandLine _format;
    const FaultCommandLine _faults;
    const QCommandLineOption _to;
    const QCommandLineOption _move;
    const QCommandLineOption _set;
    const QCommandLineOption _rate;
    const QCommandLineOption _motion;
    const QCommandLineOption _period;
    const QCommandLineOption _seed;
    const QCommandLineOption _path;
    const QCommandLineOption _loop;
    const QCommandLineOption _cameras;
    const QCommandLineOption _truth;
    const QCommandLineOption _duration;
    const QCommandLineOption _quiet;
    const QCommandLineOption _pcap_out;
    const QCommandLineOption _replay;
    const QCommandLineOption _speed;
    const QCommandLineOption _filter_port;
};

}  // namespace tools::send
