#pragma once

#include <QCommandLineOption>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "engine/Rate.h"
#include "wire/Formats.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Profiles.h"

class QCommandLineParser;

// What the sender's wire format needs beyond the values: the format and its own settings.
struct FormatOptions {
    wire::Format format = wire::Format::text;

    // FreeD: camera k of the run has the ID camera_id + k - 1.
    unsigned camera_id = 1;
    freed::Profile profile = freed::default_profile;
    freed::Mapping mapping = freed::mapping_of(freed::default_profile);  // with the overrides
    bool edges = false;  // --motion edges: the boundary encodings instead of the values

    // The rate when --rate is not given, and the port when --to is not given.
    Rate default_rate() const;
    std::string default_destination() const;
};

// The options of the sender that belong to a wire format: defines them on a parser and reads
// them back once the parser has taken the command line.
class FormatCommandLine {
public:
    explicit FormatCommandLine(QCommandLineParser& parser);

    // The settings for `cameras` cameras, or a one-line reason why they cannot be used.
    std::variant<FormatOptions, std::string> read(std::size_t cameras) const;

private:
    QCommandLineParser& _parser;
    const QCommandLineOption _format;
    const QCommandLineOption _camera_id;
    const QCommandLineOption _profile;
    const QCommandLineOption _zoom_range;
    const QCommandLineOption _focus_range;
    const QCommandLineOption _spare;
};
