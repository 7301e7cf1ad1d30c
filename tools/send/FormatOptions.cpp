#include "FormatOptions.h"

#include <QCommandLineParser>

#include "common/OptionValues.h"
#include "core/EscapedText.h"

namespace tools::send {

namespace {

constexpr std::uint64_t max_camera_id = 255;

QString profile_names() {
    QString names;
    for (const wire::freed::Profile& profile : wire::freed::profiles) {
        names += (names.isEmpty() ? "" : ", ") +
                 QString::fromUtf8(profile.name.data(), int(profile.name.size()));
    }
    return names;
}

// The option `name` must not be given unless the format is `format`.
std::optional<std::string> belongs_to(const QCommandLineParser& parser,
                                      const QCommandLineOption& option, wire::Format format,
                                      wire::Format chosen) {
    if (chosen != format && parser.isSet(option)) {
        return "--" + option.names().front().toStdString() + " needs --format " +
               std::string(wire::format_name(format));
    }
    return std::nullopt;
}

}  // namespace

Rate FormatOptions::default_rate() const {
    switch (format) {
        case wire::Format::freed:
            return Rate{60000, 1001};
        case wire::Format::opentrackio:
            return Rate{24000, 1001};
        case wire::Format::text:
            break;
    }
    return Rate{50, 1};
}

std::string FormatOptions::default_destination(std::size_t camera) const {
    switch (format) {
        case wire::Format::freed:
            return "127.0.0.1:" + std::to_string(profile.default_port);
        case wire::Format::opentrackio:
            return wire::opentrackio::multicast_group(
                       opentrackio.source_number + std::uint32_t(camera), opentrackio.version)
                       .value_or("") +
                   ":" + std::to_string(wire::opentrackio::default_port);
        case wire::Format::text:
            break;
    }
    return "127.0.0.1:60001";
}

FormatCommandLine::FormatCommandLine(QCommandLineParser& parser)
    : _parser(parser),
      _format("format",
              "The wire format: text (the window's, default), freed (FreeD D1) or opentrackio.",
              "FORMAT"),
      _camera_id("camera-id",
                 "freed: the first camera's ID, 0 to 255 (default 1); camera k has ID N+k-1.", "N"),
      _profile("profile",
               "freed: the receiver profile, which sets the default port, the zoom and focus "
               "encoder ranges and the spare bytes: " +
                   profile_names() + " (default generic).",
               "NAME"),
      _zoom_range("zoom-range",
                  "freed: the zoom encoder counts from the focal length's lower limit to its "
                  "upper one, each 0 to 0xFFFFFF, decimal or 0x-hex (default: the profile's).",
                  "LO:HI"),
      _focus_range("focus-range",
                   "freed: the focus encoder counts from the focus distance's lower limit to "
                   "its upper one (default: the profile's).",
                   "LO:HI"),
      _spare("spare",
             "freed: what the spare bytes carry: zero, iris12, fnumber or quality (default: "
             "the profile's).",
             "KIND"),
      _encoding("encoding", "opentrackio: json or cbor (default json).", "ENCODING"),
      _source_number("source-number",
                     "opentrackio: the first camera's source number, 1 to 200 (default 1); "
                     "camera k is source N+k-1.",
                     "N"),
      _source_id("source-id",
                 "opentrackio: the source's urn:uuid, the same for the stream's life (default: "
                 "a random one per camera, from --seed).",
                 "URN"),
      _segment_size("segment-size",
                    "opentrackio: the most payload bytes per datagram, 1 to 1484 (default 1484).",
                    "BYTES"),
      _ttl("ttl", "opentrackio: the multicast time to live, 0 to 255 (default 1).", "N"),
      _protocol_version("protocol-version",
                        "opentrackio: 1.0.1 (default) or 1.0.0, for receivers built to the "
                        "first release (checksum modulus 255, sequence from 1, groups "
                        "235.135.1.N).",
                        "VERSION") {
    _parser.addOptions({_format, _camera_id, _profile, _zoom_range, _focus_range, _spare, _encoding,
                        _source_number, _source_id, _segment_size, _ttl, _protocol_version});
}

std::optional<std::string> FormatCommandLine::read_opentrackio(FormatOptions& options,
                                                               std::size_t cameras) const {
    wire::opentrackio::StreamSettings& settings = options.opentrackio;
    const auto text = [&](const QCommandLineOption& option) {
        return _parser.value(option).toStdString();
    };
    if (_parser.isSet(_encoding)) {
        if (text(_encoding) == "json" || text(_encoding) == "cbor") {
            settings.encoding = text(_encoding) == "json" ? wire::opentrackio::Encoding::json
                                                          : wire::opentrackio::Encoding::cbor;
        } else {
            return "--encoding: " + quoted(text(_encoding)) + " is not json or cbor";
        }
    }
    if (_parser.isSet(_protocol_version)) {
        if (text(_protocol_version) == "1.0.1" || text(_protocol_version) == "1.0.0") {
            settings.version = text(_protocol_version) == "1.0.1"
                                   ? wire::opentrackio::ProtocolVersion::v1_0_1
                                   : wire::opentrackio::ProtocolVersion::v1_0_0;
        } else {
            return "--protocol-version: " + quoted(text(_protocol_version)) +
                   " is not 1.0.1 or 1.0.0";
        }
    }
    if (_parser.isSet(_source_number)) {
        const auto number =
            tools::whole_number(text(_source_number), wire::opentrackio::lowest_source_number,
                                wire::opentrackio::highest_source_number);
        if (!number) {
            return "--source-number: " + quoted(text(_source_number)) +
                   " is not a whole number from 1 to 200";
        }
        settings.source_number = std::uint32_t(*number);
    }
    if (settings.source_number + cameras - 1 > wire::opentrackio::highest_source_number) {
        return "--cameras: camera " + std::to_string(cameras) + " would be source " +
               std::to_string(settings.source_number + cameras - 1) + ", above 200";
    }
    if (_parser.isSet(_source_id)) {
        if (cameras > 1) {
            return "--source-id names one source; with --cameras each camera has its own";
        }
        settings.source_id = text(_source_id);
    }
    if (_parser.isSet(_segment_size)) {
        const auto size =
            tools::whole_number(text(_segment_size), 1, wire::opentrackio::max_segment_payload);
        if (!size) {
            return "--segment-size: " + quoted(text(_segment_size)) +
                   " is not a whole number from 1 to 1484";
        }
        settings.segment_size = *size;
    }
    if (_parser.isSet(_ttl)) {
        const auto ttl = tools::whole_number(text(_ttl), 0, 255);
        if (!ttl) {
            return "--ttl: " + quoted(text(_ttl)) + " is not a whole number from 0 to 255";
        }
        options.ttl = int(*ttl);
    }
    if (auto problem = wire::opentrackio::settings_problem(settings)) {
        return "--source-id: " + *problem;
    }
    return std::nullopt;
}

std::variant<FormatOptions, std::string> FormatCommandLine::read(std::size_t cameras) const {
    FormatOptions options;
    if (_parser.isSet(_format)) {
        const std::string name = _parser.value(_format).toStdString();
        const std::optional<wire::Format> format = wire::format_named(name);
        if (!format) {
            return "--format: " + quoted(name) + " is not text, freed or opentrackio";
        }
        options.format = *format;
    }
    for (const QCommandLineOption* option :
         {&_camera_id, &_profile, &_zoom_range, &_focus_range, &_spare}) {
        if (auto error = belongs_to(_parser, *option, wire::Format::freed, options.format)) {
            return *error;
        }
    }
    for (const QCommandLineOption* option :
         {&_encoding, &_source_number, &_source_id, &_segment_size, &_ttl, &_protocol_version}) {
        if (auto error = belongs_to(_parser, *option, wire::Format::opentrackio, options.format)) {
            return *error;
        }
    }
    if (options.format == wire::Format::opentrackio) {
        if (auto error = read_opentrackio(options, cameras)) {
            return *error;
        }
        return options;
    }
    if (_parser.isSet(_camera_id)) {
        const auto id =
            tools::whole_number(_parser.value(_camera_id).toStdString(), 0, max_camera_id);
        if (!id) {
            return "--camera-id: " + quoted(_parser.value(_camera_id).toStdString()) +
                   " is not a whole number from 0 to 255";
        }
        options.camera_id = unsigned(*id);
    }
    if (options.camera_id + cameras - 1 > max_camera_id) {
        return "--cameras: camera " + std::to_string(cameras) + " would have ID " +
               std::to_string(options.camera_id + cameras - 1) + ", above 255";
    }
    if (_parser.isSet(_profile)) {
        const std::string name = _parser.value(_profile).toStdString();
        const std::optional<wire::freed::Profile> profile = wire::freed::profile_named(name);
        if (!profile) {
            return "--profile: " + quoted(name) + " is not one of " + profile_names().toStdString();
        }
        options.profile = *profile;
    }
    options.mapping = wire::freed::mapping_of(options.profile);
    for (const auto& [option, range] : {std::pair{&_zoom_range, &options.mapping.zoom},
                                        std::pair{&_focus_range, &options.mapping.focus}}) {
        if (_parser.isSet(*option)) {
            auto parsed = wire::freed::parse_range(_parser.value(*option).toStdString());
            if (auto* error = std::get_if<std::string>(&parsed)) {
                return "--" + option->names().front().toStdString() + ": " + *error;
            }
            *range = std::get<wire::freed::EncoderRange>(parsed);
        }
    }
    if (_parser.isSet(_spare)) {
        auto spare = wire::freed::parse_spare(_parser.value(_spare).toStdString());
        if (auto* error = std::get_if<std::string>(&spare)) {
            return "--spare: " + *error;
        }
        options.mapping.spare = std::get<wire::freed::Spare>(spare);
    }
    return options;
}

}  // namespace tools::send
