#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "common/Options.h"
#include "core/Rate.h"
#include "net/Endpoint.h"
#include "wire/Formats.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/OpenTrackIoStream.h"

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
    // the identifiers' seed (from --seed's, where given) and the lens limits are set per
    // camera by the session.
    wire::opentrackio::SourceSettings opentrackio;
    std::vector<std::string> source_ids;  // camera k's at k - 1; empty: random ones
    int ttl = 1;                          // of multicast datagrams
    // Empty, or why the TAI − UTC that sampleTimestamp adds may be out of date.
    std::string timestamp_caveat;

    // The rate when --rate is not given, and the destination of camera `camera` (from 0)
    // when --to is not given: for OpenTrackIO the multicast group of its source number.
    Rate default_rate() const;
    net::HostPort default_destination(std::size_t camera = 0) const;
};

// The format options of the command line (--format and the options of each format) for
// `cameras` cameras, or a one-line reason naming the option that cannot be used.
std::variant<FormatOptions, std::string> read_format(const CommandLine& line, std::size_t cameras);

}  // namespace tools::send
