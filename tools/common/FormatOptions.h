#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Options.h"
#include "common/TimestampOption.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/opentrackio/Packet.h"

// The options of the wire formats, declared once for the tools that write the formats (the
// sender and the relay) and, for --protocol-version, the monitor that reads them; each takes
// its bounds from the wire's own constants. A tool says when each applies (which --format, and
// the relay's --rate) and refuses it otherwise. --timestamps belongs here too, and is declared
// beside its reading in TimestampOption.h.
namespace tools {

// "The focal length's limits are 10 and 100 mm by default.": the default limits of channel
// `channel`, which `what` names, for the help of an option that maps onto them.
std::string default_limits_sentence(std::string_view what, std::size_t channel);

// The versions of OpenTrackIO as options take them, "1.0.1" and "1.0.0"; and the same after
// "auto", for a tool that reads each sample as the version it names.
std::vector<std::string> protocol_version_names();
std::vector<std::string> protocol_version_names_or_auto();

namespace option {

// How a tool numbers its streams differs: each tool adds its sentence through `names`
// (with_names) to these two.
inline constexpr Option camera_id{"camera-id", "N", "freed: the camera ID the messages name.",
                                  WholeRange{0, wire::freed::highest_camera_id}};
inline constexpr Option source_number{
    "source-number", "N", "opentrackio: the source number the samples name.",
    WholeRange{wire::opentrackio::lowest_source_number, wire::opentrackio::highest_source_number}};

inline constexpr Option profile{
    "profile",
    "NAME",
    "freed: the receiver profile: the port it listens on, its zoom and focus encoder ranges and "
    "what its spare bytes carry (default generic).",
    {},
    [] {
        return "Profiles: " + core::names_of(wire::freed::profiles, &wire::freed::Profile::name) +
               ".";
    },
    false,
    [] { return choices_of(wire::freed::profiles, &wire::freed::Profile::name); }};
inline constexpr Option zoom_range{
    "zoom-range",
    "LO:HI",
    "freed: the zoom encoder counts that stand for the focal length's lower and upper limits, "
    "each 0 to 0xFFFFFF, decimal or 0x-hex (default: the profile's).",
    {},
    [] { return default_limits_sentence("focal length", core::channel_index("foclen")); }};
inline constexpr Option focus_range{
    "focus-range",
    "LO:HI",
    "freed: the focus encoder counts that stand for the focus distance's lower and upper "
    "limits (default: the profile's).",
    {},
    [] { return default_limits_sentence("focus distance", core::channel_index("focdist")); }};
inline constexpr Option spare{
    .name = "spare",
    .value = "KIND",
    .help =
        "freed: what the spare bytes carry: zero, iris12, fnumber or quality (default: the "
        "profile's).",
    .choices = [] { return choices_of(wire::freed::spare_names); }};

inline constexpr Option encoding{
    .name = "encoding",
    .value = "ENCODING",
    .help = "opentrackio: json or cbor (default json).",
    .choices =
        [] { return choices_of(wire::opentrackio::encodings, wire::opentrackio::encoding_name); },
};
inline constexpr Option segment_size{
    "segment-size", "BYTES", "opentrackio: the most payload bytes per datagram, after its header",
    WholeRange{1, wire::opentrackio::max_segment_payload},
    [] { return "(default " + std::to_string(wire::opentrackio::max_segment_payload) + ")."; }};
inline constexpr Option protocol_version{
    .name = "protocol-version",
    .value = "VERSION",
    .help =
        "opentrackio: 1.0.1 (default) or 1.0.0, for receivers built to the first release "
        "(checksum modulus 255, sequence from 1, groups 235.135.1.N).",
    .choices = protocol_version_names};

// --protocol-version of a tool that reads OpenTrackIO: auto, or the one version every sample
// is read as.
inline constexpr Option protocol_version_read{
    .name = "protocol-version",
    .value = "VERSION",
    .help =
        "Read OpenTrackIO as VERSION: 1.0.1, or 1.0.0 (checksum modulus 255) (default: auto, "
        "the version each sample names, else the one its checksum fits).",
    .choices = protocol_version_names_or_auto};

}  // namespace option

// `option` with `names` adding to its help: a tool's own sentence on an option declared here.
constexpr Option with_names(Option option, std::string (*names)()) {
    option.names = names;
    return option;
}

// --profile, left as it is when not given, and the mapping: the profile's (mapping_of) with
// --zoom-range, --focus-range and --spare over it; or the refusal that names the first option
// at fault.
std::optional<std::string> read_freed_mapping(const CommandLine& line,
                                              wire::freed::Profile& profile,
                                              wire::freed::Mapping& mapping);

// --encoding, --protocol-version and --segment-size into `settings`, each left as it is when
// its option is not given; or the refusal that names the first option at fault.
std::optional<std::string> read_opentrackio_settings(const CommandLine& line,
                                                     wire::opentrackio::SourceSettings& settings);

// option::protocol_version_read's value: "auto" (empty: each sample's own version) or a
// version; or a one-line reason that lists them.
std::variant<std::optional<wire::opentrackio::ProtocolVersion>, std::string>
parse_protocol_version_or_auto(std::string_view text);

}  // namespace tools
