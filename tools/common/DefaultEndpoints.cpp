/*
 * Chooses an endpoint by wire format, from fixed loopback values, the FreeD profile or the
 * OpenTrackIO source number, and joins the defaults into one text.
 */
#include "common/DefaultEndpoints.h"

namespace tools {

namespace {

constexpr std::uint32_t loopback = 0x7f000001;
constexpr std::uint16_t text_port = 60001;

}  // namespace

net::Endpoint default_endpoint(wire::Format format, const wire::freed::Profile& profile,
                               std::uint32_t source_number,
                               wire::opentrackio::ProtocolVersion version) {
    switch (format) {
        case wire::Format::freed:
            return {loopback, std::uint16_t(profile.default_port)};
        case wire::Format::opentrackio:
            // A source number without a group gives address 0 and keeps the port.
            return {wire::opentrackio::multicast_group(source_number, version).value_or(0),
                    wire::opentrackio::default_port};
        case wire::Format::text:
            break;
    }
    return {loopback, text_port};
}

std::string default_endpoints_text() {
    std::string text;
    for (const wire::FormatName& format : wire::format_names) {
        // The separator precedes each entry but the first.
        text += (text.empty() ? "" : ", ") + std::string(format.name) + " " +
                default_endpoint(format.format).text();
    }
    return text;
}

}  // namespace tools
