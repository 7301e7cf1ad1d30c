/*
 * Reads the wire format and its settings from the command line into a FormatOptions, or gives a
 * reason that names the option refused. read_format settles the format first, since it decides
 * which options may appear at all, and then lets the reader of that format fill in its part; the
 * text format has none. Numbers that count up per camera are checked for the last camera as well
 * as the first. The default rate and destination are worked out from the finished options.
 */
#include "FormatOptions.h"

#include "SendOptions.h"
#include "SourceIds.h"
#include "common/DefaultEndpoints.h"
#include "core/EscapedText.h"

namespace tools::send {

namespace {

// An option that only a format other than the chosen one takes.
std::optional<std::string> belongs_to(const CommandLine& line, const Option& option,
                                      wire::Format format, wire::Format chosen) {
    // What counts is that the option was given, not its value, so even an option set to its
    // default is refused under another format.
    if (chosen != format && line.is_set(option)) {
        return "--" + std::string(option.name) + " needs --format " +
               std::string(wire::format_name(format));
    }
    return std::nullopt;
}

std::optional<std::string> read_opentrackio(const CommandLine& line, FormatOptions& options,
                                            std::size_t cameras) {
    wire::opentrackio::SourceSettings& settings = options.opentrackio;
    // The whole list is built before the loop looks at it, so all four options are read, and the
    // first refusal in list order is the one returned.
    for (auto refused :
         {line.read(option::encoding, settings.encoding, wire::opentrackio::parse_encoding),
          line.read(option::protocol_version, settings.version,
                    wire::opentrackio::parse_protocol_version),
          line.read(option::fields, settings.fields, wire::opentrackio::parse_field_set),
          line.read(option::source_number, settings.source_number)}) {
        if (refused) {
            return refused;
        }
    }
    // The last camera has the highest number: from source 198, three cameras end at 200 and fit,
    // while a fourth would be 201. The test has to follow the reading of source_number.
    if (settings.source_number + cameras - 1 > wire::opentrackio::highest_source_number) {
        return "--cameras: camera " + std::to_string(cameras) + " would be source " +
               std::to_string(settings.source_number + cameras - 1) + ", above 200";
    }
    // The lambda hands on the number of cameras, which the parser of the identifiers needs besides
    // the text.
    if (auto refused = line.read(option::source_id, options.source_ids,
                                 [cameras](auto text) { return read_source_ids(text, cameras); })) {
        return refused;
    }
    for (auto refused :
         {line.read(option::segment_size, settings.segment_size),
          line.read(option::ttl, options.ttl), line.read(option::seed, settings.seed)}) {
        if (refused) {
            return refused;
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_freed(const CommandLine& line, FormatOptions& options,
                                      std::size_t cameras) {
    if (auto refused = line.read(option::camera_id, options.camera_id)) {
        return refused;
    }
    // The ID has to fit a byte for the last camera too: from 250, six cameras end at 255, and a
    // seventh would need 256.
    if (options.camera_id + cameras - 1 > 255) {
        return "--cameras: camera " + std::to_string(cameras) + " would have ID " +
               std::to_string(options.camera_id + cameras - 1) + ", above 255";
    }
    if (auto refused = line.read(option::profile, options.profile, wire::freed::parse_profile)) {
        return refused;
    }
    // The profile's mapping goes in before the single overrides are read. The other way round it
    // would wipe out a zoom range, focus range or spare setting from the command line.
    options.mapping = wire::freed::mapping_of(options.profile);
    for (auto refused :
         {line.read(option::zoom_range, options.mapping.zoom, wire::freed::parse_range),
          line.read(option::focus_range, options.mapping.focus, wire::freed::parse_range),
          line.read(option::spare, options.mapping.spare, wire::freed::parse_spare)}) {
        if (refused) {
            return refused;
        }
    }
    return std::nullopt;
}

}  // namespace

Rate FormatOptions::default_rate() const {
    // The rates are fractions so that they stay exact: 60000/1001 is about 59.94 a second and
    // 24000/1001 about 23.98.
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

// `camera` counts from 0, so with source number 5 camera 2 asks for the endpoint of source 7.
net::HostPort FormatOptions::default_destination(std::size_t camera) const {
    return net::HostPort::of(default_endpoint(
        format, profile, opentrackio.source_number + std::uint32_t(camera), opentrackio.version));
}

std::variant<FormatOptions, std::string> read_format(const CommandLine& line, std::size_t cameras) {
    FormatOptions options;
    if (auto refused = line.read(option::format, options.format, wire::parse_format)) {
        return *refused;
    }
    // These checks come before any format's reader, so an option of another format is refused
    // instead of being silently ignored.
    for (const Option* freed_only : {&option::camera_id, &option::profile, &option::zoom_range,
                                     &option::focus_range, &option::spare}) {
        if (auto refused = belongs_to(line, *freed_only, wire::Format::freed, options.format)) {
            return *refused;
        }
    }
    for (const Option* opentrackio_only :
         {&option::encoding, &option::source_number, &option::source_id, &option::segment_size,
          &option::fields, &option::ttl, &option::protocol_version, &option::timestamps}) {
        if (auto refused =
                belongs_to(line, *opentrackio_only, wire::Format::opentrackio, options.format)) {
            return *refused;
        }
    }
    std::optional<std::string> refused;
    if (options.format == wire::Format::opentrackio) {
        refused = read_opentrackio(line, options, cameras);
    } else if (options.format == wire::Format::freed) {
        refused = read_freed(line, options, cameras);
    }
    if (refused) {
        return *refused;
    }
    return options;
}

}  // namespace tools::send
