#include "SendOptions.h"

#include <QCommandLineParser>

#include "core/TrackingFrame.h"
#include "wire/EscapedText.h"

namespace {

constexpr const char* default_destination = "127.0.0.1:60001";

std::string quoted(const QString& text) { return ::quoted(text.toStdString()); }

std::string channel_names() {
    std::string names;
    for (const Channel& channel : channels) {
        names += names.empty() ? "" : ", ";
        names += channel.name;
    }
    return names;
}

// "NAME" or "NAME=LO:HI".
std::variant<ChannelMotion, std::string> parse_motion(const QString& text) {
    const int equals = text.indexOf('=');
    const std::string name = text.left(equals).toStdString();
    std::optional<ChannelMotion> motion;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].name == name) {
            motion = ChannelMotion{i, channels[i].default_min, channels[i].default_max};
        }
    }
    if (!motion) {
        return "unknown channel " + quoted(QString::fromStdString(name)) +
               " (channels: " + channel_names() + ")";
    }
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
      _to("to",
          QStringLiteral("Send to HOST:PORT; repeat for more destinations (default %1).")
              .arg(default_destination),
          "HOST:PORT"),
      _move("move",
            "Move CHANNEL between LO and HI (default: the window's limits); repeat for more "
            "channels. Channels: " +
                QString::fromStdString(channel_names()) + ".",
            "CHANNEL[=LO:HI]"),
      _duration("duration", "Stop after SECONDS (default: run until interrupted).", "SECONDS"),
      _quiet("quiet", "Print nothing, not even the status line on a terminal.") {
    _parser.addOptions({_to, _move, _duration, _quiet});
}

std::variant<SendOptions, std::string> SendCommandLine::read() const {
    if (!_parser.positionalArguments().isEmpty()) {
        return "unexpected argument " + quoted(_parser.positionalArguments().front());
    }
    SendOptions options;
    QStringList destinations = _parser.values(_to);
    if (destinations.isEmpty()) {
        destinations.append(default_destination);
    }
    for (const QString& text : destinations) {
        auto endpoint = parse_endpoint(text.toStdString());
        if (auto* error = std::get_if<std::string>(&endpoint)) {
            return "--to: " + *error;
        }
        options.destinations.push_back(std::get<Endpoint>(endpoint));
    }
    for (const QString& text : _parser.values(_move)) {
        auto motion = parse_motion(text);
        if (auto* error = std::get_if<std::string>(&motion)) {
            return "--move: " + *error;
        }
        options.motions.push_back(std::get<ChannelMotion>(motion));
    }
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
