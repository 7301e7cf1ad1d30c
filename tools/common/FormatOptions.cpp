/*
 * Reads the options of the FreeD and OpenTrackIO formats into the settings their streams use, and
 * supplies the texts and choices that help and refusals show. The readers write into the caller's
 * objects and return a refusal, or nothing when all went well.
 */
#include "common/FormatOptions.h"

#include "core/EscapedText.h"
#include "core/NameTable.h"

namespace tools {

std::string default_limits_sentence(std::string_view what, std::size_t channel) {
    const core::ChannelLimits limits = core::default_limits(channel);
    return "The " + std::string(what) + "'s limits are " + help_number(limits.lo) + " and " +
           help_number(limits.hi) + " mm by default.";
}

std::vector<std::string> protocol_version_names() {
    return choices_of(wire::opentrackio::protocol_versions, wire::opentrackio::version_name);
}

std::vector<std::string> protocol_version_names_or_auto() {
    std::vector<std::string> names = protocol_version_names();
    // The refusal in parse_protocol_version_or_auto() lists this same vector, so the choices and
    // the message agree.
    names.insert(names.begin(), "auto");
    return names;
}

std::optional<std::string> read_freed_mapping(const CommandLine& line,
                                              wire::freed::Profile& profile,
                                              wire::freed::Mapping& mapping) {
    if (auto refused = line.read(option::profile, profile, wire::freed::parse_profile)) {
        return refused;
    }
    // The profile must be read before this, because the mapping starts from its values and the
    // options below replace single fields of it.
    mapping = wire::freed::mapping_of(profile);
    // The braced list performs all three reads before the loop looks at a result. A refused option
    // therefore does not keep the later ones from being applied, and the refusal returned is the
    // first in list order.
    for (auto refused : {line.read(option::zoom_range, mapping.zoom, wire::freed::parse_range),
                         line.read(option::focus_range, mapping.focus, wire::freed::parse_range),
                         line.read(option::spare, mapping.spare, wire::freed::parse_spare)}) {
        if (refused) {
            return refused;
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_opentrackio_settings(const CommandLine& line,
                                                     wire::opentrackio::SourceSettings& settings) {
    // As above, all three reads are done before the first refusal is returned.
    for (auto refused :
         {line.read(option::encoding, settings.encoding, wire::opentrackio::parse_encoding),
          line.read(option::protocol_version, settings.version,
                    wire::opentrackio::parse_protocol_version),
          line.read(option::segment_size, settings.segment_size)}) {
        if (refused) {
            return refused;
        }
    }
    return std::nullopt;
}

std::variant<std::optional<wire::opentrackio::ProtocolVersion>, std::string>
parse_protocol_version_or_auto(std::string_view text) {
    if (text == "auto") {
        // An empty optional stands for "auto"; the string alternative is kept for refusals.
        return std::optional<wire::opentrackio::ProtocolVersion>();
    }
    auto version = wire::opentrackio::parse_protocol_version(text);
    if (auto* parsed = std::get_if<wire::opentrackio::ProtocolVersion>(&version)) {
        return std::optional(*parsed);
    }
    return core::quoted(text) + " is not " +
           core::names_of(protocol_version_names_or_auto(), std::identity{}, " or ");
}

}  // namespace tools
