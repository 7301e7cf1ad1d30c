/*
 * Turns the command line's format options into the settings of one wire format, and supplies that
 * format's default rate and destination. The format is read first, since it decides which other
 * options are allowed; options of another format are refused before their values are looked at.
 * Then one reader for the chosen format fills in the rest. Per-camera numbers count up from the
 * first camera's, so both readers check that the last camera's number still fits.
 */
#include "SendFormat.h"

#include "SendOptions.h"
#include "SourceIds.h"
#include "common/DefaultEndpoints.h"
#include "common/FormatOptions.h"

namespace tools::send {

namespace {

// An option that only a format other than the chosen one takes.
std::optional<std::string> belongs_to(const CommandLine& line, const Option& option,
                                      wire::Format format, wire::Format chosen) {
    // Giving the option is enough to be refused under another format; its value is not read.
    if (chosen != format && line.is_set(option)) {
        return CommandLine::refusal(option,
                                    "needs --format " + std::string(wire::format_name(format)));
    }
    return std::nullopt;
}

std::optional<std::string> read_opentrackio(const CommandLine& line, SendFormat& format,
                                            std::size_t cameras) {
    wire::opentrackio::SourceSettings& settings = format.settings.opentrackio;
    // The list reads all three options before the loop looks at a result, so where several are bad
    // the first in the list is reported.
    for (auto refused :
         {read_opentrackio_settings(line, settings),
          line.read(option::fields, settings.fields, wire::opentrackio::parse_field_set),
          line.read(option::source_number, settings.source_number)}) {
        if (refused) {
            return refused;
        }
    }
    // Must follow the reading of the source number. Starting at 5, three cameras use 5, 6 and 7,
    // and it is 5 + 3 - 1 = 7 that has to stay within the limit.
    if (settings.source_number + cameras - 1 > wire::opentrackio::highest_source_number) {
        return "--cameras: camera " + std::to_string(cameras) + " would be source " +
               std::to_string(settings.source_number + cameras - 1) + ", above " +
               std::to_string(wire::opentrackio::highest_source_number);
    }
    // The ids are read against the number of cameras, which the lambda passes on.
    if (auto refused = line.read(option::source_id, format.source_ids,
                                 [cameras](auto text) { return read_source_ids(text, cameras); })) {
        return refused;
    }
    for (auto refused :
         {line.read(option::ttl, format.ttl), line.read(option::seed, settings.seed)}) {
        if (refused) {
            return refused;
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_freed(const CommandLine& line, SendFormat& format,
                                      std::size_t cameras) {
    wire::EncoderSettings& settings = format.settings;
    if (auto refused = line.read(option::camera_id, settings.camera_id)) {
        return refused;
    }
    // FreeD shares the option with OpenTrackIO but accepts a single value of it, which becomes a
    // flag here and leaves the OpenTrackIO field set alone.
    if (line.is_set(option::fields)) {
        if (line.value(option::fields) !=
            wire::opentrackio::field_set_name(wire::opentrackio::FieldSet::pitfalls)) {
            return CommandLine::refusal(option::fields, "freed takes pitfalls alone");
        }
        settings.freed_pitfalls = true;
    }
    // The last camera has the highest ID: four cameras from ID 2 end at 2 + 4 - 1 = 5.
    if (settings.camera_id + cameras - 1 > wire::freed::highest_camera_id) {
        return "--cameras: camera " + std::to_string(cameras) + " would have ID " +
               std::to_string(settings.camera_id + cameras - 1) + ", above " +
               std::to_string(wire::freed::highest_camera_id);
    }
    return read_freed_mapping(line, format.profile, settings.freed);
}

}  // namespace

// The fractions are exact: 60000/1001 is about 59.94 per second and 24000/1001 about 23.98. Text
// leaves the switch for the plain 50.
core::Rate SendFormat::default_rate() const {
    switch (settings.format) {
        case wire::Format::freed:
            return core::Rate{60000, 1001};
        case wire::Format::opentrackio:
            return core::Rate{24000, 1001};
        case wire::Format::text:
            break;
    }
    return core::Rate{50, 1};
}

// `camera` counts from 0, so with a first source number of 3, camera 2 asks for the endpoint of
// source 5.
net::HostPort SendFormat::default_destination(std::size_t camera) const {
    return net::HostPort::of(default_endpoint(
        settings.format, profile, settings.opentrackio.source_number + std::uint32_t(camera),
        settings.opentrackio.version));
}

std::variant<SendFormat, std::string> read_send_format(const CommandLine& line,
                                                       std::size_t cameras) {
    SendFormat format;
    if (auto refused = line.read(option::format, format.settings.format, wire::parse_format)) {
        return *refused;
    }
    const wire::Format chosen = format.settings.format;
    for (const Option* freed_only : {&option::camera_id, &option::profile, &option::zoom_range,
                                     &option::focus_range, &option::spare}) {
        if (auto refused = belongs_to(line, *freed_only, wire::Format::freed, chosen)) {
            return *refused;
        }
    }
    // --fields pitfalls is FreeD's too (read_freed); text has no fields to choose.
    for (const Option* opentrackio_only :
         {&option::encoding, &option::source_number, &option::source_id, &option::segment_size,
          &option::ttl, &option::protocol_version, &option::timestamps}) {
        if (auto refused = belongs_to(line, *opentrackio_only, wire::Format::opentrackio, chosen)) {
            return *refused;
        }
    }
    // The hint depends on the value, because pitfalls would work with two formats and any other
    // field set with OpenTrackIO alone.
    if (chosen == wire::Format::text && line.is_set(option::fields)) {
        const bool pitfalls =
            line.value(option::fields) ==
            wire::opentrackio::field_set_name(wire::opentrackio::FieldSet::pitfalls);
        return CommandLine::refusal(option::fields, pitfalls ? "needs --format opentrackio or freed"
                                                             : "needs --format opentrackio");
    }
    // Text has no reader of its own, so for it this stays empty and the settings keep their
    // defaults.
    std::optional<std::string> refused;
    if (chosen == wire::Format::opentrackio) {
        refused = read_opentrackio(line, format, cameras);
    } else if (chosen == wire::Format::freed) {
        refused = read_freed(line, format, cameras);
    }
    if (refused) {
        return *refused;
    }
    return format;
}

}  // namespace tools::send
