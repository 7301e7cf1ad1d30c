#include "SendOptions.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/EscapedText.h"
#include "core/TrackingFrame.h"
#include "net/AddressResolver.h"

namespace tools::send {

namespace {

// Each camera is a stream of its own with its own ports; a thousand is well past any test.
constexpr std::uint64_t max_cameras = 1000;
// A capture replayed a thousand times faster than it was made is a flood already.
constexpr double max_speed = 1000.0;
// What a replayed capture brings itself; the options that make samples have no part in it.
constexpr const char* sample_options[] = {"format", "move",   "set",     "path",
                                          "motion", "period", "cameras", "rate"};

std::string quoted(const QString& text) { return ::quoted(text.toStdString()); }

std::string channel_names() {
    std::string names;
    for (const Channel& channel : channels) {
        names += names.empty() ? "" : ", ";
        names += channel.name;
    }
    return names;
}

std::optional<std::size_t> channel_named(const std::string& name) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::string unknown_channel(const std::string& name) {
    return "unknown channel " + ::quoted(name) + " (channels: " + channel_names() + ")";
}

// A channel held at exactly one value.
struct HeldChannel {
    std::size_t channel;  // position in `channels`
    double value;
};

// A channel that moves, with the limits it swings between.
struct ChannelMotion {
    std::size_t channel;  // position in `channels`
    double lo;
    double hi;
};

// "NAME=VALUE", the value any finite number, held exactly as the nearest double reads it.
std::variant<HeldChannel, std::string> parse_held(const QString& text) {
    const int equals = text.indexOf('=');
    const std::string name = text.left(equals).toStdString();
    const std::optional<std::size_t> channel = channel_named(name);
    if (!channel) {
        return unknown_channel(name);
    }
    const std::optional<double> value =
        equals < 0 ? std::nullopt : parse_number(text.mid(equals + 1).toStdString());
    if (!value) {
        return "value " + quoted(text.mid(equals + 1)) + " of channel " + name +
               " is not a finite number";
    }
    return HeldChannel{*channel, *value};
}

struct ShapeName {
    const char* name;
    engine::WaveShape shape;
};

constexpr ShapeName shape_names[] = {{"sine", engine::WaveShape::sine},
                                     {"triangle", engine::WaveShape::triangle},
                                     {"square", engine::WaveShape::square},
                                     {"noise", engine::WaveShape::noise}};

// "NAME" or "NAME=LO:HI".
std::variant<ChannelMotion, std::string> parse_motion(const QString& text) {
    const int equals = text.indexOf('=');
    const std::string name = text.left(equals).toStdString();
    const std::optional<std::size_t> channel = channel_named(name);
    if (!channel) {
        return unknown_channel(name);
    }
    auto motion = std::make_optional<ChannelMotion>(
        {*channel, channels[*channel].default_min, channels[*channel].default_max});
    if (equals < 0) {
        return *motion;
    }
    const QString limits = text.mid(equals + 1);
    const int colon = limits.indexOf(':');
    const std::optional<double> lo = parse_number(limits.left(colon).toStdString());
    const std::optional<double> hi = parse_number(limits.mid(colon + 1).toStdString());
    if (colon < 0 || !lo || !hi) {
        return "limits " + quoted(limits) + " of channel " + name + " are not LO:HI numbers";
    }
    motion->lo = *lo;
    motion->hi = *hi;
    return *motion;
}

}  // namespace

SendCommandLine::SendCommandLine(QCommandLineParser& parser)
    : _parser(parser),
      _format(parser),
      _faults(parser),
      _to("to",
          "Send to HOST:PORT; repeat for more destinations (default 127.0.0.1:60001; freed: "
          "127.0.0.1 on the profile's port). Faults of this destination alone may follow: "
          "HOST:PORT,loss=5,jitter=2.",
          "HOST:PORT[,FAULT=VALUE...]"),
      _move("move",
            "Move CHANNEL between LO and HI (default: the window's limits); repeat for more "
            "channels. Channels: " +
                QString::fromStdString(channel_names()) + ".",
            "CHANNEL[=LO:HI]"),
      _set("set", "Hold CHANNEL at exactly VALUE; repeat for more channels.", "CHANNEL=VALUE"),
      _rate("rate",
            "Samples per second: a decimal such as 50 or 59.94 (23.976, 29.97, 47.952, 59.94 "
            "and 119.88 are the video rates N*1000/1001), or a fraction N/D (default 50; "
            "freed: 59.94).",
            "RATE"),
      _motion("motion",
              "The shape of the shared wave: sine, triangle, square or noise (default sine); "
              "freed also takes edges, the boundary encodings of every field in turn.",
              "SHAPE"),
      _period("period", "The wave's period (default 2*pi, the window's sine of the clock).",
              "SECONDS"),
      _seed("seed", "Seed of every random choice, such as the noise (default 0).", "N"),
      _path("path",
            "Follow a recorded path: a CSV file with a time column in seconds and any of the "
            "channel columns, interpolated linearly.",
            "FILE.csv"),
      _loop("loop",
            "Repeat the --path, or the --replay capture, from its start when it ends; a "
            "capture starts again one mean interval after its last datagram."),
      _cameras("cameras",
               "Send N cameras, each with its own wave phase; with the text format camera k "
               "goes to PORT+k-1 of every destination, with freed it has ID N+k-1 (default 1).",
               "N"),
      _truth("truth", "Write a CSV row for every datagram sent, with every value as encoded.",
             "FILE.csv"),
      _duration("duration", "Stop after SECONDS (default: run until interrupted).", "SECONDS"),
      _quiet("quiet", "Print nothing, not even the status line on a terminal."),
      _pcap_out("pcap-out",
                "Write the first --duration SECONDS of the stream to a pcap file instead of "
                "sending it, on a virtual clock from 2026-01-01T00:00:00Z, as fast as the disk "
                "takes it; from 127.0.0.1:49152 to each --to, which must be a numeric IPv4 "
                "address. The same --seed gives the same file.",
                "FILE.pcap"),
      _replay("replay",
              "Send every UDP payload of a pcap or pcapng capture again, byte for byte, with "
              "its original spacing, to each --to; ends when the capture does.",
              "FILE"),
      _speed("speed",
             "--replay: the original spacing divided by X, above 0 and at most 1000 "
             "(default 1).",
             "X"),
      _filter_port("filter-port", "--replay: only the datagrams to UDP port P.", "P") {
    _parser.addOptions({_to, _move, _set, _rate, _motion, _period, _seed, _path, _loop, _cameras,
                        _truth, _duration, _quiet, _pcap_out, _replay, _speed, _filter_port});
}

std::variant<SendOptions, std::string> SendCommandLine::read() const {
    if (!_parser.positionalArguments().isEmpty()) {
        return "unexpected argument " + quoted(_parser.positionalArguments().front());
    }
    if (_parser.isSet(_replay)) {
        for (const char* name : sample_options) {
            if (_parser.isSet(QString::fromLatin1(name))) {
                return "--" + std::string(name) +
                       " makes no sense with --replay, which sends the capture's bytes as they are";
            }
        }
        if (!_parser.isSet(_to)) {
            return "--replay needs --to HOST:PORT";
        }
        if (_parser.isSet(_pcap_out)) {
            return "--pcap-out and --replay do not go together";
        }
    } else {
        for (const QCommandLineOption* option : {&_speed, &_filter_port}) {
            if (_parser.isSet(*option)) {
                return "--" + option->names().front().toStdString() + " needs --replay";
            }
        }
    }
    if (_parser.isSet(_pcap_out) && !_parser.isSet(_duration)) {
        return "--pcap-out needs --duration SECONDS";
    }
    SendOptions options;
    if (_parser.isSet(_cameras)) {
        const auto cameras =
            tools::whole_number(_parser.value(_cameras).toStdString(), 1, max_cameras);
        if (!cameras) {
            return "--cameras: " + quoted(_parser.value(_cameras)) +
                   " is not a whole number from 1 to " + std::to_string(max_cameras);
        }
        options.cameras = *cameras;
    }
    auto format = _format.read(options.cameras);
    if (auto* error = std::get_if<std::string>(&format)) {
        return *error;
    }
    options.format = std::get<FormatOptions>(format);
    options.rate = options.format.default_rate();
    QStringList destinations = _parser.values(_to);
    if (destinations.isEmpty()) {
        options.default_destination = true;
        destinations.append(QString::fromStdString(options.format.default_destination()));
    }
    for (const QString& text : destinations) {
        auto destination = _faults.destination(text.toStdString());
        if (auto* error = std::get_if<std::string>(&destination)) {
            return *error;
        }
        const SendDestination& parsed = std::get<SendDestination>(destination);
        if (_parser.isSet(_pcap_out) &&
            !net::AddressResolver::parse_numeric(parsed.endpoint.host)) {
            return "--to: " + ::quoted(parsed.endpoint.host) +
                   " is not a numeric IPv4 address, and --pcap-out looks up no names";
        }
        options.destinations.push_back(parsed);
    }
    for (const QString& text : _parser.values(_move)) {
        auto motion = parse_motion(text);
        if (auto* error = std::get_if<std::string>(&motion)) {
            return "--move: " + *error;
        }
        const ChannelMotion& moving = std::get<ChannelMotion>(motion);
        options.plan.moving[moving.channel] = engine::WaveLimits{moving.lo, moving.hi};
    }
    for (const QString& text : _parser.values(_set)) {
        auto held = parse_held(text);
        if (auto* error = std::get_if<std::string>(&held)) {
            return "--set: " + *error;
        }
        options.plan.held[std::get<HeldChannel>(held).channel] = std::get<HeldChannel>(held).value;
    }
    if (_parser.isSet(_rate)) {
        auto rate = parse_rate(_parser.value(_rate).toStdString());
        if (auto* error = std::get_if<std::string>(&rate)) {
            return "--rate: " + *error;
        }
        options.rate = std::get<Rate>(rate);
    }
    if (_parser.isSet(_motion) && _parser.value(_motion) == "edges") {
        if (options.format.format != wire::Format::freed) {
            return "--motion: edges needs --format freed";
        }
        options.format.edges = true;
    } else if (_parser.isSet(_motion)) {
        const QString shape = _parser.value(_motion);
        const auto* named = std::find_if(std::begin(shape_names), std::end(shape_names),
                                         [&](const ShapeName& s) { return shape == s.name; });
        if (named == std::end(shape_names)) {
            return "--motion: " + quoted(shape) + " is not sine, triangle, square or noise";
        }
        options.plan.wave.shape = named->shape;
    }
    if (_parser.isSet(_period)) {
        auto seconds = tools::parse_seconds(_parser.value(_period).toStdString());
        if (auto* error = std::get_if<std::string>(&seconds)) {
            return "--period: " + *error;
        }
        options.plan.wave.period = std::get<double>(seconds);
    }
    if (_parser.isSet(_seed)) {
        const auto seed = tools::whole_number(_parser.value(_seed).toStdString(), 0, UINT64_MAX);
        if (!seed) {
            return "--seed: " + quoted(_parser.value(_seed)) + " is not a whole number from 0 to " +
                   std::to_string(UINT64_MAX);
        }
        options.plan.wave.seed = *seed;
    }
    if (_parser.isSet(_path)) {
        auto path = engine::read_path_file(_parser.value(_path).toStdString());
        if (auto* error = std::get_if<std::string>(&path)) {
            return "--path: " + *error;
        }
        options.plan.path =
            std::make_shared<const engine::Path>(std::move(std::get<engine::Path>(path)));
    }
    options.plan.path_end =
        _parser.isSet(_loop) ? engine::PathEnd::loop : engine::PathEnd::hold_last;
    for (const auto& [destination, faults] : options.destinations) {
        if (options.format.format == wire::Format::text &&
            destination.port + options.cameras - 1 > 65535) {
            return "--cameras: camera " + std::to_string(options.cameras) + " would go to port " +
                   std::to_string(destination.port + options.cameras - 1) + " of " +
                   destination.text() + ", above 65535";
        }
    }
    options.truth_file = _parser.value(_truth).toStdString();
    if (_parser.isSet(_duration)) {
        auto seconds = tools::parse_seconds(_parser.value(_duration).toStdString());
        if (auto* error = std::get_if<std::string>(&seconds)) {
            return "--duration: " + *error;
        }
        options.duration = std::get<double>(seconds);
    }
    options.quiet = _parser.isSet(_quiet);
    options.pcap_out = _parser.value(_pcap_out).toStdString();
    if (_parser.isSet(_replay)) {
        auto replay = read_replay_plan();
        if (auto* error = std::get_if<std::string>(&replay)) {
            return *error;
        }
        options.replay = std::get<ReplayPlan>(replay);
    }
    return options;
}

std::variant<ReplayPlan, std::string> SendCommandLine::read_replay_plan() const {
    ReplayPlan plan;
    if (_parser.isSet(_speed)) {
        const std::optional<double> speed = parse_number(_parser.value(_speed).toStdString());
        if (!speed || *speed <= 0.0 || *speed > max_speed) {
            return "--speed: " + quoted(_parser.value(_speed)) +
                   " is not a number above 0 and at most 1000";
        }
        plan.speed = *speed;
    }
    std::optional<std::uint16_t> port;
    if (_parser.isSet(_filter_port)) {
        const auto number =
            tools::whole_number(_parser.value(_filter_port).toStdString(), 1, 65535);
        if (!number) {
            return "--filter-port: " + quoted(_parser.value(_filter_port)) +
                   " is not a port from 1 to 65535";
        }
        port = std::uint16_t(*number);
    }
    auto capture = read_replay(_parser.value(_replay).toStdString(), port);
    if (auto* error = std::get_if<std::string>(&capture)) {
        return "--replay: " + *error;
    }
    plan.capture =
        std::make_shared<const ReplayCapture>(std::move(std::get<ReplayCapture>(capture)));
    plan.loop = _parser.isSet(_loop);
    if (plan.loop && plan.capture->offsets_ns.back() == 0) {
        return "--loop: the capture spans no time (one datagram, or all at one instant), so it "
               "has no interval to repeat at";
    }
    return plan;
}

}  // namespace tools::send
