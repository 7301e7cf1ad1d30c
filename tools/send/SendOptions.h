#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Replay.h"
#include "SendFormat.h"
#include "common/DefaultEndpoints.h"
#include "common/FormatOptions.h"
#include "common/HelpText.h"
#include "common/Options.h"
#include "common/TimestampOption.h"
#include "common/ValueFaultOptions.h"
#include "core/FrameGrid.h"
#include "core/NameTable.h"
#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "engine/AxisSteps.h"
#include "engine/CameraModel.h"
#include "engine/Faults.h"
#include "engine/Motion.h"
#include "engine/StreamSet.h"
#include "engine/ValueFaults.h"
#include "wire/Formats.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/Packet.h"

namespace tools::send {

// "x -1:1, y -1:1, ...": every channel with the limits --move gives it when none are named,
// the window's own.
std::string channels_with_limits();

// The options of tracking-data-send, each declared once with its help and range. The fault
// options, one per engine::fault_kinds entry, are made from that table.
namespace option {

inline constexpr Option format{
    .name = "format",
    .value = "FORMAT",
    .help = "The wire format: text (the window's, default), freed (FreeD D1) or opentrackio.",
    .choices = [] { return choices_of(wire::format_names, &wire::FormatName::name); }};
// The options of the formats, declared once for the sender and the relay; the sender adds how
// it numbers its cameras.
using tools::option::encoding;
using tools::option::focus_range;
using tools::option::profile;
using tools::option::protocol_version;
using tools::option::segment_size;
using tools::option::spare;
using tools::option::timestamps;
using tools::option::zoom_range;
inline constexpr Option camera_id = with_names(tools::option::camera_id, [] {
    return std::string("The first camera's (default 1); camera k has ID N+k-1.");
});
inline constexpr Option source_number = with_names(tools::option::source_number, [] {
    return std::string("The first camera's (default 1); camera k is source N+k-1.");
});
inline constexpr Option source_id{
    "source-id", "URN[,URN...]|PREFIX",
    "opentrackio: each camera's sourceId, the same for the stream's life: one urn:uuid per "
    "camera, comma-separated, or a version 4 urn:uuid cut short in its last group, which camera "
    "k completes with k in hexadecimal, zero-padded: urn:uuid:5ca1ab1e-0000-4000-8000-0000000 "
    "gives ...-000000000001, ...-000000000002 (default: random ones, new every run unless "
    "--seed is given)."};
inline constexpr Option ttl{"ttl", "N", "opentrackio: the multicast time to live (default 1).",
                            WholeRange{0, 255}};
inline constexpr Option fields{
    .name = "fields",
    .value = "SET",
    .help =
        "opentrackio: which optional fields each sample carries: recommended (default: the "
        "camera transform, lens, timing, and the static block every 2 s), all (every field "
        "OpenTrackIO defines, in every sample, values varying), minimal (identifiers, sequence "
        "number and the camera transform), random (each optional field drawn per sample from "
        "--seed, often at its domain's edges) or pitfalls (valid samples that trip receivers, "
        "one named case a second, each named on stderr as it starts and in the truth file's "
        "adjustment). freed: pitfalls alone (camera IDs 0 and 255, zoom and focus with the top "
        "bit set, the largest and least angles and positions).",
    .choices = [] {
        return choices_of(wire::opentrackio::field_sets, wire::opentrackio::field_set_name);
    }};

inline constexpr Option to{
    "to",
    "HOST:PORT[,FAULT=VALUE...]",
    "Send to HOST:PORT; repeat for more destinations. Faults of this destination alone may "
    "follow: HOST:PORT,loss=5%,jitter=2ms. Without --to each format goes to its default, FreeD on "
    "the --profile's port and OpenTrackIO's source N to the group 239.135.1.N (1.0.0: "
    "235.135.1.N); with the default settings:",
    {},
    [] { return default_endpoints_text() + "."; },
    true,
    [] { return choices_of(engine::fault_kinds, &engine::FaultKind::name, "="); }};
inline constexpr Option rate{
    "rate", "RATE",
    "Samples per second: a decimal such as 50 or 59.94 (23.976, 29.97, 47.952, 59.94 and 119.88 "
    "are the video rates N*1000/1001), or a fraction N/D, above 0 and at most 1000 (default 50; "
    "freed: 59.94; opentrackio: 23.976)."};
// House sync, and how precisely the engine wakes for each send.
inline constexpr Option frame_rate{
    "frame-rate", "RATE",
    "House sync: the studio's video frame rate, written as --rate is (default: the --rate). "
    "Frame n falls exactly n frame periods after 1970-01-01 00:00:00 TAI, and the first "
    "sample leaves at a frame tick plus --phase, the others at --rate from it; a --rate that "
    "is not the frame rate keeps that tick only where its samples meet the frames again."};
inline constexpr Option phase{
    "phase", "P",
    "House sync: where in each frame period a sample leaves: a fraction of the period from 0 "
    "up to 1 (0.25), or a time less than one period with its unit (2ms, 500us) (default 0)."};
inline constexpr Option free_run{
    .name = "free-run",
    .value = "PPM",
    .help =
        "House sync: the tracker's own clock runs PPM parts per million fast (negative: slow) "
        "of house sync, so its phase walks, a whole frame in one frame period / (PPM*1e-6): "
        "333.7 s at 59.94 and 50. A destination's drift=PPM fault runs its stream's clock off "
        "on top of it (the two multiply); --drift for every destination together with it is "
        "refused, two offsets of one clock.",
    .range = NumberRange{-1000, 1000}};
inline constexpr Option precise{
    "precise",
    {},
    "Wake a little ahead of each send and wait out the rest on the clock: sends within "
    "microseconds of their due times instead of a timer's wake-up latency (about 0.1 ms here), "
    "at the cost of a busy wait of a fraction of a millisecond at every send time."};
inline constexpr Option cameras{
    "cameras", "N",
    "Send N cameras, each with its own wave phase; with the text format camera k goes to "
    "PORT+k-1 of every destination, with freed it has ID N+k-1 (default 1).",
    WholeRange{1, 1000}};

inline constexpr Option move{
    "move",
    "CHANNEL[=LO:HI]",
    "Move CHANNEL between LO and HI (default: the window's limits); repeat for more channels.",
    {},
    [] { return "Channels with the window's limits: " + channels_with_limits() + "."; },
    true,
    [] { return choices_of(core::channels, &core::Channel::name); }};
inline constexpr Option set{
    .name = "set",
    .value = "CHANNEL=VALUE",
    .help = "Hold CHANNEL at exactly VALUE; repeat for more channels.",
    .repeatable = true,
    .choices = [] { return choices_of(core::channels, &core::Channel::name, "="); }};
// The --motion that sends FreeD's boundary encodings instead of a wave, and the one that
// checks the axes one channel at a time.
inline constexpr std::string_view edges_motion = "edges";
inline constexpr std::string_view axes_motion = "axes";
inline constexpr Option motion{
    .name = "motion",
    .value = "SHAPE",
    .help =
        "The shape of the wave the --move channels follow: sine, triangle, square or noise "
        "(default sine); freed also takes edges, the boundary encodings of every field in "
        "turn, in place of any --move. axes checks each channel's sign in turn: the --move "
        "channels, else all thirteen, one at a time to 0, +A, 0 and -A for a second each "
        "(angles then +179 and -179, across the seam; a lens channel about the middle of its "
        "limits), with a line on stderr as each step starts saying what a receiver of the "
        "format shows.",
    .choices = [] {
        auto shapes = choices_of(engine::wave_shape_names, &engine::WaveShapeName::name);
        shapes.emplace_back(edges_motion);
        shapes.emplace_back(axes_motion);
        return shapes;
    }};
inline constexpr Option axes_amplitude{
    .name = "axes-amplitude",
    .value = "KIND=A,...",
    .help =
        "--motion axes: the step A of each kind of channel: position in metres (above 0, at "
        "most 100; default 1), angle in degrees (above 0, at most 179; default 30), lens as a "
        "share of half the channel's limits (above 0, at most 1; default 1: the limits).",
    .choices = [] {
        return choices_of(engine::axis_amplitude_kinds, &engine::AxisAmplitudeKind::name, "=");
    }};
inline constexpr Option period{
    .name = "period",
    .value = "SECONDS",
    .help =
        "The period of the wave the --move channels follow (default 2*pi, the window's sine "
        "of the clock).",
    .quantity = core::Quantity::seconds};
inline constexpr Option seed{
    "seed", "N",
    "Seed of every random choice: the noise, the faults, the value faults (each camera's its "
    "own), the identifiers, so that a run repeats (default: 0 for the noise and the faults; "
    "identifiers from the system's random source, new every run).",
    WholeRange{0, UINT64_MAX}};
inline constexpr Option path{
    "path", "FILE.csv",
    "Follow a recorded path: a CSV file with a time column in seconds and any of the channel "
    "columns, interpolated linearly."};
inline constexpr Option loop{
    "loop",
    {},
    "Repeat the --path, or the --replay capture, from its start when it ends; a capture starts "
    "again one mean interval after its last datagram. Only with --path or --replay."};

inline constexpr Option truth{
    "truth", "FILE.csv", "Write a CSV row for every datagram sent, with every value as encoded."};
inline constexpr Option duration{.name = "duration",
                                 .value = "SECONDS",
                                 .help = "Stop after SECONDS (default: run until interrupted).",
                                 .quantity = core::Quantity::seconds};
inline constexpr Option quiet{.name = "quiet",
                              .value = {},
                              .help =
                                  "Print nothing on stdout: no status table on a terminal, no "
                                  "counts at the end. Errors still go to stderr.",
                              .short_name = 'q'};
inline constexpr Option write_file{
    .name = "write",
    .value = "FILE.pcap",
    .help =
        "Write the first --duration SECONDS of the stream to a pcap file instead of sending "
        "it, on a virtual clock from 2026-01-01T00:00:00Z, as fast as the disk takes it; "
        "from 127.0.0.1:49152 to each --to, which must be a numeric IPv4 address. The same "
        "--seed gives the same file.",
    .short_name = 'w',
    .older_names = {"pcap-out"}};

inline constexpr Option replay{
    "replay", "FILE",
    "Send every UDP payload of a pcap or pcapng capture again, byte for byte, with its original "
    "spacing, to each --to; ends when the capture does."};
inline constexpr Option speed{
    "speed", "X", "--replay: the original spacing divided by X (default 1).", NumberRange{0, 1000}};
inline constexpr Option filter_port{"filter-port", "P",
                                    "--replay: only the datagrams to UDP port P.",
                                    WholeRange{1, 65535, "port"}};

// The value-fault options, declared once for the sender and the relay.
using tools::option::lost_values;

}  // namespace option

// Every option of the sender, in the order --help-all lists them.
std::span<const Option* const> send_option_table();

// What --help and --help-all print.
const ToolHelp& send_help();

struct SendOptions {
    SendFormat format;
    std::vector<engine::DestinationSettings> destinations;
    bool default_destination = false;  // no --to: each camera to its format's default
    // The wave is the window's sine of the clock unless --motion or --period say otherwise.
    engine::MotionPlan plan;
    // --motion axes: the steps, in place of the plan's wave.
    std::optional<engine::AxisPlan> axes;
    // What each camera's tracker does to its own values; nothing unless asked.
    engine::ValueFaultSettings value_faults;
    core::Rate rate;
    // The rate the streams' samples fall due at: the rate, on the tracker's own clock where
    // --free-run runs it off house sync.
    core::Rate clock_rate;
    // House sync: every stream's sample 0 on the grid, given --frame-rate, --phase or
    // --free-run; none: started as ever, in slots.
    std::optional<core::FrameGrid> frame_grid;
    bool precise = false;
    // TAI - UTC where this machine knows it (the truth file's due_tai_ns); aligning to house
    // sync needs it. `tai_caveat`: empty, or why it may be out of date.
    std::optional<std::int64_t> tai_minus_utc_s;
    std::string tai_caveat;
    std::size_t cameras = 1;
    std::string truth_file;          // empty: none
    std::optional<double> duration;  // seconds; none: until interrupted
    bool quiet = false;
    // --replay: a capture's payloads sent again, instead of samples of the camera model.
    std::optional<ReplayPlan> replay;
    // --write (-w): the stream written to this capture file on a virtual clock instead of sent;
    // every destination's host is a numeric IPv4 address then. Empty: sent live.
    std::string pcap_out;
};

// The sender's options from its command line, or a one-line reason why they cannot be used.
std::variant<SendOptions, std::string> read_send_options(const CommandLine& line);

}  // namespace tools::send
