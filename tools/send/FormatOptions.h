#pragma once

#include <QCommandLineOption>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "core/Rate.h"
#include "wire/Formats.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/OpenTrackIoStream.h"

class QCommandLineParser;

namespace tools::send {

// What the sender's wire format needs beyond the values: the format and its own settings.
struct FormatOptions {
    wire::Format format = wire::Format::text;

    // FreeD: camera k of the run has the ID camera_id + k - 1.
    unsigned camera_id = 1;
    wire::freed::Profile profile = wire::freed::default_profile;
    wire::freed::Mapping mapping =
        wire::freed::mapping_of(wire::freed::default_profile);  // with the overrides
    bool edges = false;  // --motion edges: the boundary encodings instead of the values

    // OpenTrackIO: camera k of the run is source number source_number + k - 1. The rate,
    // the seed and the lens limits are set per camera by the session.
    wire::opentrackio::StreamSettings opentrackio;
    int ttl = 1;  // of multicast datagrams

    // The rate when --rate is not given, and the destination of camera `camera` (from 0)
    // when --to is not given: for OpenTrackIO the multicast group of its source number.
    Rate default_rate() const;
    std::string default_destination(std::size_t camera = 0) const;
};

// The options of the sender that belong to a wire format: defines them on a parser and reads
// them back once the parser has taken the command line.
class FormatCommandLine {
public:
    explicit FormatCommandLine(QCommandLineParser& parser);

    // The settings for `cameras` cameras, or a one-line reason why they cannot be used.
    std::variant<FormatOptions, std::string> read(std::size_t cameras) const;

private:
    std::optional<std::string> read_opentrackio(FormatOptions& options, std::size_t cameras) const;

    QCommandLineParser& _parser;
    const QCommandLineOption _format;
    const QCommandLineOption _camera_id;
    const QCommandLineOption _profile;
    const QCommandLineOption _zoom_range;
    const QCommandLineOption _focus_range;
    const QCommandLineOption _spare;
    const QCommandLineOption _encoding;
    const QCommandLineOption _source_number;
    const QCommandLineOption _source_id;
    const QCommandLineOption _segment_size;
    const QCommandLineOption _ttl;
    const QCommandLineOption _protocol_version;
};

}  // namespace tools::send
