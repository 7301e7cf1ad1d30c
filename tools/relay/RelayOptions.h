#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Converter.h"
#include "common/FormatOptions.h"
#include "common/HelpText.h"
#include "common/Options.h"
#include "common/TimestampOption.h"
#include "common/ValueFaultOptions.h"
#include "core/Rate.h"
#include "engine/StreamSet.h"
#include "engine/ValueFaults.h"
#include "net/Endpoint.h"
#include "wire/Formats.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/Packet.h"

namespace tools::relay {

// The options of tracking-data-relay, each declared once with its help. The fault options are
// the sender's own (common/DestinationOptions.h), less drift: the relay sends each datagram as
// it arrives and has no clock of its own to run fast or slow. The value-fault options are the
// sender's own too (common/ValueFaultOptions.h).
namespace option {

inline constexpr Option listen{
    "listen",
    "[HOST:]PORT",
    "Receive on UDP PORT at HOST, a numeric IPv4 address or a name looked up once at the "
    "start (default 127.0.0.1); a multicast group is joined. Repeat for more ports.",
    {},
    nullptr,
    true};
inline constexpr Option interface {
    "interface", "ADDR",
        "Join the multicast groups of --listen on the interface with this IPv4 address "
        "(default: the one the system routes them to). Only with a multicast group to join."
};
inline constexpr Option to{
    "to",
    "HOST:PORT[,FAULT=VALUE...]",
    "Forward every datagram to HOST:PORT; repeat for more destinations. Faults of this "
    "destination alone may follow, network faults and value faults, each in place of the "
    "option's for this destination: HOST:PORT,loss=5%,jitter=2ms or "
    "HOST:PORT,noise=pan=0.02/x=0.001,spike=1%/0.5. Inside --to a value fault's own commas "
    "are written as /.",
    {},
    nullptr,
    true};
inline constexpr Option input_format{
    .name = "input-format",
    .value = "FORMAT",
    .help =
        "Read every datagram received as FORMAT: text, freed or opentrackio (default: the "
        "format each datagram's first bytes say).",
    .choices = [] { return choices_of(wire::format_names, &wire::FormatName::name); },
    .older_names = {"from-format"}};
inline constexpr Option format{
    .name = "format",
    .value = "FORMAT",
    .help =
        "Convert every sample to FORMAT: text, freed or opentrackio, each input stream to a "
        "stream of its own with its own counter (default: forward each datagram as it came). "
        "With --format or --rate, the freed options say how FreeD is both read and written, "
        "the opentrackio ones how OpenTrackIO is written.",
    .choices = [] { return choices_of(wire::format_names, &wire::FormatName::name); }};
// The options of the formats, declared once for the relay and the sender; the relay adds that
// every stream names the one camera or source given.
using tools::option::encoding;
using tools::option::focus_range;
using tools::option::lost_values;
using tools::option::profile;
using tools::option::protocol_version;
using tools::option::segment_size;
using tools::option::spare;
using tools::option::timestamps;
using tools::option::zoom_range;
inline constexpr Option camera_id = with_names(tools::option::camera_id, [] {
    return std::string(
        "Every stream has it (default: the input's own camera or OpenTrackIO source number, else "
        "the input stream's number).");
});
inline constexpr Option source_number = with_names(tools::option::source_number, [] {
    return std::string(
        "Every stream has it (default: the input's own source number or FreeD camera, else the "
        "input stream's number).");
});

inline constexpr Option rate{
    "rate", "RATE",
    "Re-time: send each input stream's latest sample at exactly RATE samples per second, from "
    "its first sample on, held until the next comes; a decimal such as 50 or 59.94 (the video "
    "rates N*1000/1001) or a fraction N/D, above 0 and at most 1000. Without --format each "
    "stream keeps its own format (default: forward each sample as it arrives)."};
inline constexpr Option interpolate{
    "interpolate",
    {},
    "With --rate: move each channel linearly from one input sample to the next instead of "
    "holding it, one input interval behind."};
inline constexpr Option pass_malformed{
    "pass-malformed",
    {},
    "Forward malformed datagrams unchanged too (they are still counted, and still make the "
    "exit status 1)."};
inline constexpr Option seed{
    "seed", "N",
    "Seed of the faults and the value faults, and of the identifiers OpenTrackIO streams make "
    "up: the same seed does "
    "the same to the same datagrams (default: faults from 0, identifiers from the system's "
    "random source).",
    WholeRange{0, UINT64_MAX}};
inline constexpr Option truth{
    "truth", "FILE.csv",
    "Write a row for every datagram forwarded (or dropped by a fault), in the sender's truth "
    "format, with the time it was received as its due time, for tracking-data-monitor --truth."};
inline constexpr Option record_in{
    "record-in", "FILE.pcap",
    "Write every datagram received, malformed ones too, to a pcap capture."};
inline constexpr Option read{
    .name = "read",
    .value = "FILE.pcap",
    .help =
        "Relay the UDP datagrams of a capture (pcap or pcapng) offline, each at its time in "
        "the capture, as a live relay would have relayed them then, into --write's file; "
        "only those to a --listen address, if one is given. Nothing is sent, and nothing "
        "waits: a run takes as long as the machine needs.",
    .short_name = 'r'};
inline constexpr Option write_file{
    .name = "write",
    .value = "FILE.pcap",
    .help =
        "Write every datagram the relay sends to a pcap capture; with --read, each at its "
        "send time on the capture's clock, from 127.0.0.1:49152.",
    .short_name = 'w',
    .older_names = {"record-out", "pcap-out"}};
inline constexpr Option duration{.name = "duration",
                                 .value = "SECONDS",
                                 .help = "Stop after SECONDS (default: run until interrupted).",
                                 .quantity = core::Quantity::seconds};
inline constexpr Option quiet{.name = "quiet",
                              .value = {},
                              .help =
                                  "Print nothing on stdout, not even the status table on a "
                                  "terminal. Errors still go to stderr.",
                              .short_name = 'q'};
inline constexpr Option busy_poll{
    "busy-poll",
    {},
    "Spin on the --listen sockets instead of sleeping until a datagram comes: less latency "
    "for a whole core of CPU time."};

}  // namespace option

// Every option of the relay, in the order --help-all lists them.
std::span<const Option* const> relay_option_table();

// What --help and --help-all print.
const ToolHelp& relay_help();

struct RelayOptions {
    // Live: where it receives. With --read: which of the capture's datagrams it relays (all
    // when empty).
    std::vector<net::Endpoint> listen;
    std::uint32_t interface = 0;  // where multicast groups are joined; 0: the system's choice
    std::vector<engine::DestinationSettings> destinations;
    // The value faults of every destination (the options), and of each destination as its own
    // items in --to replace them, in the order of `destinations`.
    engine::ValueFaultSettings value_faults;
    std::vector<engine::ValueFaultSettings> destination_value_faults;
    std::optional<wire::Format> input_format;  // none: each datagram's own
    // How the relay reads and writes the formats when it encodes (with --format or --rate);
    // none: every datagram goes out as it came.
    std::optional<Conversion> conversion;
    bool keep_format = true;         // no --format: each stream in its own
    std::optional<core::Rate> rate;  // none: forward each sample as it arrives
    bool interpolate = false;
    bool pass_malformed = false;
    // Empty, or why the TAI − UTC that OpenTrackIO's sampleTimestamp adds may be out of date.
    std::string timestamp_caveat;
    std::uint64_t seed = 0;           // of the faults; of the identifiers only if given
    std::string truth;                // empty: none
    std::string record_in;            // empty: none
    std::string record_out;           // --write live; empty: none
    std::optional<std::string> read;  // a capture relayed offline, into `pcap_out`
    std::string pcap_out;             // --write with --read
    std::optional<double> duration;   // seconds; none: until interrupted
    bool quiet = false;
    bool busy_poll = false;

    // Whether some destination is sent faulted values.
    bool value_faults_asked() const;
};

// The relay's options from its command line, or a one-line reason why they cannot be used.
std::variant<RelayOptions, std::string> read_relay_options(const CommandLine& line);

}  // namespace tools::relay
