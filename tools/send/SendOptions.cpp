#include "SendOptions.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/TrackingFrame.h"
#include "wire/EscapedText.h"

namespace {

// Each camera is a stream of its own with its own ports; a thousand is well past any test.
constexpr std::uint64_t max_cameras = 1000;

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
    WaveShape shape;
};

constexpr ShapeName shape_names[] = {{"sine", WaveShape::sine},
                                     {"triangle", WaveShape::triangle},
                                     {"square", WaveShape::square},
                                     {"noise", WaveShape::noise}};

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
      _loop("loop", "Repeat the --path from its start when it ends."),
      _cameras("cameras",
               "Send N cameras, each with its own wave phase; with the text format camera k "
               "goes to PORT+k-1 of every destination, with freed it has ID N+k-1 (default 1).",
               "N"),
      _truth("truth", "Write a CSV row for every datagram sent, with every value as encoded.",
             "FILE.csv"),
      _duration("duration", "Stop after SECONDS (default: run until interrupted).", "SECONDS"),
      _quiet("quiet", "Print nothing, not even the status line on a terminal.") {
    _parser.addOptions({_to, _move, _set, _rate, _motion, _period, _seed, _path, _loop, _cameras,
                        _truth, _duration, _quiet});
}

std::variant<SendOptions, std::string> SendCommandLine::read() const {
    if (!_parser.positionalArguments().isEmpty()) {
        return "unexpected argument " + quoted(_parser.positionalArguments().front());
    }
    SendOptions options;
    if (_parser.isSet(_cameras)) {
        const auto cameras = whole_number(_parser.value(_cameras).toStdString(), 1, max_cameras);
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
        destinations.append(QString::fromStdString(options.format.default_destination()));
    }
    for (const QString& text : destinations) {
        auto destination = _faults.destination(text.toStdString());
        if (auto* error = std::get_if<std::string>(&destination)) {
            return *error;
        }
        options.destinations.push_back(std::get<SendDestination>(destination));
    }
    for (const QString& text : _parser.values(_move)) {
        auto motion = parse_motion(text);
        if (auto* error = std::get_if<std::string>(&motion)) {
            return "--move: " + *error;
        }
        const ChannelMotion& moving = std::get<ChannelMotion>(motion);
        options.plan.moving[moving.channel] = WaveLimits{moving.lo, moving.hi};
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
        auto seconds = parse_seconds(_parser.value(_period).toStdString());
        if (auto* error = std::get_if<std::string>(&seconds)) {
            return "--period: " + *error;
        }
        options.plan.wave.period = std::get<double>(seconds);
    }
    if (_parser.isSet(_seed)) {
        const auto seed = whole_number(_parser.value(_seed).toStdString(), 0, UINT64_MAX);
        if (!seed) {
            return "--seed: " + quoted(_parser.value(_seed)) + " is not a whole number from 0 to " +
                   std::to_string(UINT64_MAX);
        }
        options.plan.wave.seed = *seed;
    }
    if (_parser.isSet(_path)) {
        auto path = read_path_file(_parser.value(_path).toStdString());
        if (auto* error = std::get_if<std::string>(&path)) {
            return "--path: " + *error;
        }
        options.plan.path = std::make_shared<const Path>(std::move(std::get<Path>(path)));
    }
    options.plan.path_end = _parser.isSet(_loop) ? PathEnd::loop : PathEnd::hold_last;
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
        auto seconds = parse_seconds(_parser.value(_duration).toStdString());
        if (auto* error = std::get_if<std::string>(&seconds)) {
            return "--duration: " + *error;
        }
        options.duration = std::get<double>(seconds);
    }
    options.quiet = _parser.isSet(_quiet);
    return options;
}
