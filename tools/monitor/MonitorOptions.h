#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "FrameClock.h"
#include "common/DefaultEndpoints.h"
#include "common/FormatOptions.h"
#include "common/HelpText.h"
#include "common/Options.h"
#include "core/Rate.h"
#include "net/Endpoint.h"
#include "wire/Formats.h"
#include "wire/opentrackio/Packet.h"

namespace tools::monitor {

// The options of tracking-data-monitor, each declared once with its help.
namespace option {

inline constexpr Option listen{
    "listen",
    "[HOST:]PORT",
    "Listen on UDP PORT at HOST, a numeric IPv4 address or a name looked up once at the start "
    "(default 127.0.0.1); a multicast group is joined. Repeat for more ports. Without "
    "--listen the monitor listens where the sender sends the --input-format by default:",
    {},
    [] { return default_endpoints_text() + " (auto: text's)."; },
    true};
inline constexpr Option duration{.name = "duration",
                                 .value = "SECONDS",
                                 .help = "Stop after SECONDS (default: run until interrupted).",
                                 .quantity = core::Quantity::seconds};
inline constexpr Option json{
    "json", {}, "Write one JSON object per source per second instead of the table."};
inline constexpr Option input_format{
    .name = "input-format",
    .value = "FORMAT",
    .help =
        "Read every datagram as FORMAT: text, freed or opentrackio (default: auto, the format "
        "each datagram's first bytes say).",
    .choices =
        [] {
            auto names = choices_of(wire::format_names, &wire::FormatName::name);
            names.insert(names.begin(), "auto");
            return names;
        },
    .older_names = {"format"}};
// How OpenTrackIO is read, declared with the other options of the formats.
inline constexpr const Option& protocol_version = tools::option::protocol_version_read;
inline constexpr Option write_file{
    .name = "write",
    .value = "FILE",
    .help =
        "Write every datagram received, malformed ones too, to FILE as a pcap capture with "
        "the system's receive times in nanoseconds.",
    .short_name = 'w',
    .older_names = {"record"}};
inline constexpr Option interface {
    "interface", "ADDR",
        "Join the multicast groups of --listen (such as 239.135.1.1:55555) on the interface with "
        "this IPv4 address (default: the one the system routes them to). Only with a multicast "
        "group to join."
};
inline constexpr Option read{
    .name = "read",
    .value = "FILE",
    .help =
        "Read the UDP datagrams of a pcap or pcapng capture instead of listening, as fast as "
        "it can, with the capture's own times for every figure, and print the last report. "
        "A damaged file gives the figures of what was whole, then the damage, and exit 2.",
    .short_name = 'r'};
inline constexpr Option filter_port{"filter-port", "P", "--read: only the datagrams to UDP port P.",
                                    WholeRange{1, 65535, "port"}};
inline constexpr Option truth{
    "truth", "FILE",
    "Judge every datagram against the truth file of tracking-data-send --truth: per stream, "
    "what was lost, duplicated, reordered, corrupted and delayed beside what the sender did, "
    "values other than the truth's, and the latency. Live, the file is read when the monitor "
    "ends, after the sender, and the datagrams it kept are judged then. Exits with 1 if a "
    "datagram arrived that the file does not list, or with other values than it says, if a "
    "datagram the file says was sent did not arrive (beyond --allow-loss), or if the capture "
    "is damaged."};
inline constexpr Option allow_loss{
    "allow-loss", "PCT",
    "--truth: let up to PCT percent of each stream's datagrams that the truth file says were "
    "sent go missing on the network without failing the verdict (default 0). A capture that "
    "tracking-data-send -w wrote has no network: there nothing may go missing.",
    NumberRange{0.0, 100.0, true}};
inline constexpr Option expect_rate{
    "expect-rate", "R",
    "Name every stream whose sample rate is not R (as --rate takes it: 50, 59.94, 60000/1001), "
    "within 300 ppm, when the monitor ends, and exit 1."};
inline constexpr Option expect_format{
    .name = "expect-format",
    .value = "FORMAT",
    .help =
        "Name every stream that is not in FORMAT (text, freed or opentrackio) when the "
        "monitor ends, and exit 1.",
    .choices = [] { return choices_of(wire::format_names, &wire::FormatName::name); }};
inline constexpr Option report{
    "report", "FILE.html",
    "Write a report that opens in a browser to FILE.html when the monitor ends: per source its "
    "figures, every channel over time, the intervals between samples over time and as a "
    "histogram with the nominal interval marked, and the lost, reordered, duplicated and "
    "malformed samples on a timeline; with --truth, the verdict with each stream's latency "
    "over time and the values that differ. One file that needs nothing else; a long run is "
    "drawn from the lowest and highest value in each column, so that spikes show."};
inline constexpr Option report_every{
    .name = "report-every",
    .value = "SECONDS",
    .help =
        "Write --report's file every SECONDS as well while the monitor listens (the file is "
        "replaced whole each time).",
    .range = NumberRange{0.0, 86400.0},
    .quantity = core::Quantity::seconds};
inline constexpr Option frame_rate{
    "frame-rate", "R",
    "Measure where in the video frame each sample arrives, against frame ticks at R per second "
    "(as --rate takes it: 25, 59.94, 60000/1001) on the SMPTE epoch, frame n at n/R seconds "
    "since 1970-01-01 00:00:00 TAI, the receive times taken to TAI by tzdata's leap-second "
    "list (else the kernel's TAI-UTC): per stream the phase within the frame, frames that got "
    "no sample or two or more, and what a receiver that takes the newest sample at each tick "
    "makes of it (repeats and skipped samples)."};
inline constexpr Option receiver_delay{
    .name = "receiver-delay",
    .value = "D",
    .help =
        "--frame-rate: the simulated receiver reads D before each frame tick (default 0, at "
        "the tick); D is 0 to 1 s.",
    .quantity = core::Quantity::milliseconds};
inline constexpr Option summary{
    "summary", {}, "Print only the last report, when the monitor ends, not one every second."};
inline constexpr Option quiet{.name = "quiet",
                              .value = {},
                              .help =
                                  "Print nothing on stdout, no report and no verdict: the exit "
                                  "status says how the run went, stderr what went wrong.",
                              .short_name = 'q'};

}  // namespace option

// Every option of the monitor, in the order --help-all lists them.
std::span<const Option* const> monitor_option_table();

// What --help and --help-all print.
const ToolHelp& monitor_help();

struct MonitorOptions {
    std::vector<net::Endpoint> listen;
    std::optional<double> duration;  // seconds; none: until interrupted
    bool json = false;
    std::optional<wire::Format> format;  // none: each datagram's own
    std::optional<wire::opentrackio::ProtocolVersion> protocol_version;  // none: each sample's own
    std::optional<std::string> record;                                   // the capture file, if any
    std::uint32_t interface = 0;                // where multicast groups are joined; 0: any
    bool summary = false;                       // only the last report
    bool quiet = false;                         // nothing on stdout
    std::optional<std::string> read;            // a capture to read instead of listening
    std::optional<std::uint16_t> filter_port;   // --read: the one port read
    std::optional<std::string> truth;           // the truth file to judge against
    double allow_loss_share = 0.0;              // of each stream's datagrams, 0 to 1
    std::optional<core::Rate> expect_rate;      // every stream's rate, or it is named
    std::optional<wire::Format> expect_format;  // every stream's format, or it is named
    std::optional<std::string> report;          // the HTML report's file, if any
    std::optional<double> report_every;         // seconds between reports while listening
    // With --frame-rate: the frame ticks, the scale that takes receive times to TAI and how
    // long before each tick the simulated receiver reads.
    struct Frames {
        core::Rate rate;
        TaiScale tai;
        std::string tai_caveat;  // why TAI - UTC may be out of date; empty if it is not
        std::int64_t receiver_delay_ns = 0;
    };
    std::optional<Frames> frames;
};

// The monitor's options from its command line, or a one-line reason why they cannot be used.
std::variant<MonitorOptions, std::string> read_monitor_options(const CommandLine& line);

}  // namespace tools::monitor
