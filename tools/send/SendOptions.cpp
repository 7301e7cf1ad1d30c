/*
 * Checks the sender's command line and builds from it the one set of options the run works from,
 * or a one-line reason for refusing it. Contradictory combinations are refused first, from the
 * mere presence or raw text of options; values are read afterwards, group by group, into a shared
 * SendOptions. Later groups use what earlier ones stored there, so the order of calls in
 * read_send_options matters. The first refusal ends the reading, and no half-filled options are
 * returned. The option table and the help text are built here too, once each.
 */
#include "SendOptions.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "common/DestinationOptions.h"
#include "core/EscapedText.h"
#include "core/NumberInput.h"
#include "core/TaiOffset.h"
#include "engine/Path.h"

namespace tools::send {

namespace {

// What a replayed capture brings itself; the options that make samples have no part in it.
constexpr std::array<const Option*, 11> sample_options{
    &option::format,     &option::move,   &option::set,      &option::path,
    &option::motion,     &option::period, &option::cameras,  &option::rate,
    &option::frame_rate, &option::phase,  &option::free_run,
};

// The options that put the streams on house sync's frame grid.
constexpr std::array<const Option*, 3> house_sync_options{&option::frame_rate, &option::phase,
                                                          &option::free_run};

// The first house sync option given; none: the streams start in slots, as without house sync.
const Option* house_sync_given(const CommandLine& line) {
    // The order of the list decides which option a refusal names when several are given:
    // --frame-rate before --phase before --free-run.
    for (const Option* given : house_sync_options) {
        if (line.is_set(*given)) {
            return given;
        }
    }
    return nullptr;
}

// The fault option that runs every destination's stream clock off.
const Option& drift_option() {
    // Looked up by name because the fault options come as a table shared with other code. Not
    // finding it is a mistake in the program, not in the command line, hence the exception instead
    // of a refusal.
    for (const Option* fault : fault_options()) {
        if (fault->name == "drift") {
            return *fault;
        }
    }
    throw std::logic_error("no drift among the fault options");
}

// --frame-rate, --phase and --free-run: the grid the streams start on, and the rate they keep
// on the tracker's own clock; --precise.
std::optional<std::string> read_house_sync(const CommandLine& line, SendOptions& options) {
    // Without house sync the clock runs at the nominal rate, so this is set before the early
    // return below. It copies options.rate, which read_motion must already have settled. --precise
    // is read here too, as it applies with or without house sync.
    options.clock_rate = options.rate;
    options.precise = line.is_set(option::precise);
    if (house_sync_given(line) == nullptr) {
        return std::nullopt;
    }
    if (line.is_set(option::free_run) && line.is_set(drift_option())) {
        return CommandLine::refusal(
            drift_option(),
            "--free-run already runs the tracker's clock off; one clock takes one offset "
            "(drift=PPM on a single --to still adds to it)");
    }
    // The grid runs at the stream's own rate unless told otherwise: with --rate 50 and only
    // --phase given, it has 50 frames per second.
    core::Rate frame_rate = options.rate;
    core::Phase phase;
    if (auto refused = line.read(option::frame_rate, frame_rate, core::parse_rate)) {
        return refused;
    }
    if (auto refused = line.read(option::phase, phase, core::parse_phase)) {
        return refused;
    }
    // Rate and phase are each valid by now, but the grid can still refuse the two together; the
    // phase is then the one named.
    auto grid = core::FrameGrid::make(frame_rate, phase);
    if (auto* reason = std::get_if<std::string>(&grid)) {
        return CommandLine::refusal(option::phase, *reason);
    }
    options.frame_grid = std::get<core::FrameGrid>(grid);
    double ppm = 0.0;
    if (auto refused = line.read(option::free_run, ppm)) {
        return refused;
    }
    // The offset is passed on in thousandths of a part per million, rounded to a whole number:
    // 12.5 becomes 12500. With an offset of 0 the streams still start on the grid, but the clock
    // keeps the nominal rate.
    if (ppm != 0.0) {
        const std::optional<core::Rate> off =
            core::rate_off_by(options.rate, std::llround(ppm * 1e3));
        // The shifted rate is kept as an exact fraction, not rounded to a nearby one, so a rate
        // that cannot be written that way is refused.
        if (!off) {
            return CommandLine::refusal(option::free_run, "the rate " + options.rate.text() +
                                                              " off by it has no exact fraction "
                                                              "within 64 bits");
        }
        options.clock_rate = *off;
    }
    return std::nullopt;
}

// TAI - UTC, where the machine knows it; house sync counts its frames on TAI and needs it.
std::optional<std::string> read_tai_offset(const CommandLine& line, SendOptions& options) {
    auto offset = core::current_tai_offset();
    // A known offset is stored even without house sync, along with any caveat about it.
    if (const auto* known = std::get_if<core::TaiOffset>(&offset)) {
        options.tai_minus_utc_s = known->seconds;
        options.tai_caveat = known->caveat;
        return std::nullopt;
    }
    // Not knowing the offset is fatal only when house sync was asked for; otherwise the run goes
    // on and the stored fields keep their initial values.
    if (const Option* given = house_sync_given(line)) {
        return CommandLine::refusal(*given,
                                    "house sync counts frames on TAI, and TAI-UTC is not "
                                    "known here: " +
                                        std::get<std::string>(offset) + "; install tzdata");
    }
    return std::nullopt;
}

// The value faults of every camera: each option its kind's, then --lost-values.
std::optional<std::string> read_value_faults(const CommandLine& line, SendOptions& options) {
    // The checks below look at the values this stores, so it has to come first.
    if (auto refused = read_value_fault_options(line, options.value_faults)) {
        return refused;
    }
    // The refusal applies only to a --lost-values given by the user.
    if (line.is_set(option::lost_values)) {
        if (options.value_faults.lost_values == engine::LostValues::zero &&
            options.format.settings.format == wire::Format::freed) {
            return CommandLine::refusal(option::lost_values,
                                        "zero needs a format with a tracking status; FreeD, "
                                        "which has none, holds");
        }
    }
    // read_motion sets the edges flag, so this check works only after it has run.
    if (options.value_faults.any() && options.format.settings.edges) {
        return "--motion: edges sends the boundary encodings, which value faults do not touch";
    }
    return std::nullopt;
}

// The options of the made-up motion that do nothing in the mode the others choose.
std::optional<std::string> check_motion_combinations(const CommandLine& line) {
    // With --replay this function is not called, so here only a path could be repeated.
    if (line.is_set(option::loop) && !line.is_set(option::path)) {
        return CommandLine::refusal(option::loop, "there is no --path or --replay to repeat");
    }
    // No value has been parsed yet, so the raw text is compared with the two special modes; a
    // misspelled shape gets past here and is refused in read_motion.
    const bool edges = line.value(option::motion) == option::edges_motion;
    const bool axes = line.value(option::motion) == option::axes_motion;
    if (edges && line.is_set(option::move)) {
        return CommandLine::refusal(
            option::move, "--motion edges sends the boundary encodings, not the channels' values");
    }
    if (line.is_set(option::axes_amplitude) && !axes) {
        return CommandLine::refusal(option::axes_amplitude, "needs --motion axes");
    }
    if (axes) {
        // --move is left out on purpose: in this mode it picks the channels and their limits, see
        // read_axes.
        for (const Option* wave_option : {&option::set, &option::path, &option::period}) {
            if (line.is_set(*wave_option)) {
                return CommandLine::refusal(
                    *wave_option, "--motion axes moves the channels itself, one at a time");
            }
        }
    }
    // The period and the shape describe the wave that --move channels follow, so without such a
    // channel they would change nothing. The edges and axes modes are exempt, as they need no
    // --move.
    if (!line.is_set(option::move)) {
        for (const Option* wave_option : {&option::period, &option::motion}) {
            if (line.is_set(*wave_option) && !edges && !axes) {
                return CommandLine::refusal(*wave_option,
                                            "no channel follows the wave without --move");
            }
        }
    }
    return std::nullopt;
}

// Options that only make sense together, before any value is read.
std::optional<std::string> check_combinations(const CommandLine& line) {
    // Options carry everything the tool takes; only the first stray argument is named, even if
    // there are more.
    if (const auto stray = line.positional(); !stray.empty()) {
        return "unexpected argument " + core::quoted(stray.front());
    }
    if (line.is_set(option::replay)) {
        // The value faults are added from their own table, so a new one is refused with --replay
        // without a change here. The network faults are not in the list: they act on whole
        // datagrams and still work on a replay.
        std::vector<const Option*> refused(sample_options.begin(), sample_options.end());
        for (const Option* value_option : value_fault_options()) {
            refused.push_back(value_option);
        }
        for (const Option* sample_option : refused) {
            if (line.is_set(*sample_option)) {
                return CommandLine::refusal(
                    *sample_option,
                    "makes no sense with --replay, which sends the capture's bytes as they are");
            }
        }
        // The default destination follows from the format, and a replay has no format to take it
        // from.
        if (!line.is_set(option::to)) {
            return CommandLine::refusal(option::replay, "needs --to HOST:PORT");
        }
        if (line.is_set(option::write_file)) {
            return CommandLine::refusal(option::write_file, "does not go with --replay");
        }
    } else {
        // --loop is not in this list because it also goes with --path; check_motion_combinations
        // deals with it.
        for (const Option* replay_option : {&option::speed, &option::filter_port}) {
            if (line.is_set(*replay_option)) {
                return CommandLine::refusal(*replay_option, "needs --replay");
            }
        }
        if (auto refused = check_motion_combinations(line)) {
            return refused;
        }
    }
    // Writing is not paced by a clock, so the duration is what ends the file.
    if (line.is_set(option::write_file) && !line.is_set(option::duration)) {
        return CommandLine::refusal(option::write_file, "needs --duration SECONDS");
    }
    return std::nullopt;
}

// --to with the faults; without it, the format's default destination.
std::optional<std::string> read_destinations(const CommandLine& line, SendOptions& options) {
    if (!line.is_set(option::to)) {
        // The address stored below is the first camera's; the flag records that it was not the
        // user's choice.
        options.default_destination = true;
        auto destination = with_fault_options(line, options.format.default_destination());
        if (auto* reason = std::get_if<std::string>(&destination)) {
            return *reason;
        }
        options.destinations.push_back(std::get<engine::DestinationSettings>(destination));
        return std::nullopt;
    }
    for (const std::string& text : line.values(option::to)) {
        auto destination = read_destination(line, option::to, text);
        if (auto* reason = std::get_if<std::string>(&destination)) {
            return *reason;
        }
        auto& read = std::get<engine::DestinationSettings>(destination);
        // Relies on pcap_out being set before the destinations are read; it is empty when no file
        // is written. The address is missing when the host is a name still to be looked up, and a
        // capture record needs a numeric one.
        if (!options.pcap_out.empty() && !read.to.address) {
            return "--to: " + core::quoted(read.to.host) +
                   " is not a numeric IPv4 address, and --write looks up no names";
        }
        options.destinations.push_back(std::move(read));
    }
    return std::nullopt;
}

// --motion axes: the --move channels (else all), their limits and --axes-amplitude.
std::optional<std::string> read_axes(const CommandLine& line, const SendOptions& options,
                                     engine::AxisPlan& into) {
    engine::AxisAmplitudes amplitudes;
    if (auto refused =
            line.read(option::axes_amplitude, amplitudes, engine::parse_axis_amplitudes)) {
        return refused;
    }
    // Both arrays are indexed by channel. With only --move pan=-30:30, pan alone is checked and
    // has the limits -30 to 30; the other channels get their default limits but stay unchecked.
    // Without any --move nothing is checked, which stands for all channels.
    std::array<bool, core::channel_count> checked{};
    std::array<core::ChannelLimits, core::channel_count> limits{};
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        checked[channel] = options.plan.moving[channel].has_value();
        limits[channel] = options.plan.moving[channel].value_or(core::default_limits(channel));
    }
    into = engine::axis_plan(checked, amplitudes, limits);
    return std::nullopt;
}

// How the channels move: --move, --set, --rate, --motion, --period, --seed, --path, --loop.
std::optional<std::string> read_motion(const CommandLine& line, SendOptions& options) {
    engine::MotionPlan& plan = options.plan;
    for (const std::string& text : line.values(option::move)) {
        auto moving = engine::parse_moving_channel(text);
        if (auto* reason = std::get_if<std::string>(&moving)) {
            return CommandLine::refusal(option::move, *reason);
        }
        const auto& [channel, limits] = std::get<engine::MovingChannel>(moving);
        // A channel named twice keeps the limits given last; the same goes for the held values
        // below.
        plan.moving[channel] = limits;
    }
    for (const std::string& text : line.values(option::set)) {
        auto held = engine::parse_held_channel(text);
        if (auto* reason = std::get_if<std::string>(&held)) {
            return CommandLine::refusal(option::set, *reason);
        }
        const auto& [channel, value] = std::get<engine::HeldChannel>(held);
        plan.held[channel] = value;
    }
    // options.rate already holds the format's default when this is called, so the default must be
    // set before and not after.
    if (auto refused = line.read(option::rate, options.rate, core::parse_rate)) {
        return refused;
    }
    // The names axes and edges are not wave shapes, so they are caught here before the shape
    // parser would refuse them. The axis plan is created empty and then filled by read_axes, which
    // needs the --move channels stored above.
    if (line.value(option::motion) == option::axes_motion) {
        if (auto refused = read_axes(line, options, options.axes.emplace())) {
            return refused;
        }
    } else if (line.value(option::motion) == option::edges_motion) {
        // The edges mode belongs to the encoder rather than to the motion plan, which is why it
        // ends up in the format's settings. Both checks need the format options to have been read.
        if (options.format.settings.format != wire::Format::freed) {
            return "--motion: edges needs --format freed";
        }
        if (options.format.settings.freed_pitfalls) {
            return "--motion: edges and --fields pitfalls each replace the values; choose one";
        }
        options.format.settings.edges = true;
    } else if (auto refused =
                   line.read(option::motion, plan.wave.shape, engine::parse_wave_shape)) {
        return refused;
    }
    for (auto refused : {line.read(option::period, plan.wave.period, core::parse_seconds),
                         line.read(option::seed, plan.wave.seed)}) {
        if (refused) {
            return refused;
        }
    }
    if (line.is_set(option::path)) {
        auto path = engine::read_path_file(line.value(option::path));
        if (auto* reason = std::get_if<std::string>(&path)) {
            return CommandLine::refusal(option::path, *reason);
        }
        // Held through a pointer to const, so copies of the plan share one path that none of them
        // can change.
        plan.path = std::make_shared<const engine::Path>(std::move(std::get<engine::Path>(path)));
    }
    // Set whether or not there is a path; a replay's looping is kept separately in its own plan.
    plan.path_end = line.is_set(option::loop) ? engine::PathEnd::loop : engine::PathEnd::hold_last;
    return std::nullopt;
}

// The text format has no camera field: camera k goes to PORT+k-1, which must exist.
std::optional<std::string> check_camera_ports(const SendOptions& options) {
    if (options.format.settings.format != wire::Format::text) {
        return std::nullopt;
    }
    for (const engine::DestinationSettings& destination : options.destinations) {
        // The last camera has the highest port: from 65534 two cameras end at 65535 and pass,
        // while three would need 65536 and are refused. Each destination is checked, since each
        // has a first port of its own.
        if (destination.to.port + options.cameras - 1 > 65535) {
            return "--cameras: camera " + std::to_string(options.cameras) + " would go to port " +
                   std::to_string(destination.to.port + options.cameras - 1) + " of " +
                   destination.to.text() + ", above 65535";
        }
    }
    return std::nullopt;
}

}  // namespace

std::string channels_with_limits() {
    std::string text;
    // Gives "name lo:hi" for each channel, joined by commas; the text is still empty at the first
    // one, so no comma leads. The limits are the same defaults read_axes falls back on.
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        const core::ChannelLimits limits = core::default_limits(channel);
        text += (text.empty() ? "" : ", ") + std::string(core::channels[channel].name) + " " +
                help_number(limits.lo) + ":" + help_number(limits.hi);
    }
    return text;
}

std::span<const Option* const> send_option_table() {
    // Built on the first call and not changed afterwards, so the returned span stays valid for the
    // rest of the program. The help below lists its options separately: a new option has to be
    // added in both places, except for faults, which both take from the shared tables.
    static const std::vector<const Option*> table = [] {
        std::vector<const Option*> options{
            &option::format,       &option::camera_id,     &option::profile,
            &option::zoom_range,   &option::focus_range,   &option::spare,
            &option::encoding,     &option::source_number, &option::source_id,
            &option::segment_size, &option::ttl,           &option::protocol_version,
            &option::fields,       &option::timestamps};
        for (const Option* fault : fault_options()) {
            options.push_back(fault);
        }
        for (const Option* fault : value_fault_options()) {
            options.push_back(fault);
        }
        for (const Option* other :
             {&option::to,         &option::move,       &option::set,
              &option::rate,       &option::frame_rate, &option::phase,
              &option::free_run,   &option::precise,    &option::motion,
              &option::period,     &option::seed,       &option::path,
              &option::loop,       &option::cameras,    &option::axes_amplitude,
              &option::truth,      &option::duration,   &option::quiet,
              &option::write_file, &option::replay,     &option::speed,
              &option::filter_port}) {
            options.push_back(other);
        }
        return options;
    }();
    return table;
}

const ToolHelp& send_help() {
    // Built once and handed out by reference. The exit codes are described here in prose only, so
    // a change to them elsewhere has to be repeated in this text.
    static const ToolHelp help{
        .description =
            "Streams synthetic camera-tracking datagrams over UDP at an exact rate: parameters "
            "messages at the rate (default 50 per second) and one constants message per second "
            "to every destination. Exits with 2 for a bad command line, a --truth or --write "
            "file it cannot create, a damaged --replay capture, or OpenTrackIO's --timestamps "
            "tai or house sync (--frame-rate, --phase, --free-run) where neither the kernel nor "
            "tzdata gives TAI-UTC; else 3 if a file could not "
            "be written in full; else 1 if a destination was sent nothing (its name never "
            "resolved, or the system refused every datagram to it; what the network loses does "
            "not count); else 0.",
        .groups = {{"What to send",
                    {&option::format, &option::to, &option::rate, &option::move, &option::set,
                     &option::duration},
                    {&option::cameras, &option::motion, &option::axes_amplitude, &option::period,
                     &option::path, &option::loop, &option::seed}},
                   {"House sync and timing",
                    {},
                    {&option::frame_rate, &option::phase, &option::free_run, &option::precise}},
                   {"FreeD (--format freed)",
                    {},
                    {&option::camera_id, &option::profile, &option::zoom_range,
                     &option::focus_range, &option::spare}},
                   {"OpenTrackIO (--format opentrackio)",
                    {},
                    {&option::encoding, &option::source_number, &option::source_id,
                     &option::segment_size, &option::ttl, &option::protocol_version,
                     &option::fields, &option::timestamps}},
                   fault_help_group(fault_options()),
                   value_fault_help_group(
                       "The tracker's own value faults, each camera's drawn from --seed"),
                   {"Files",
                    {&option::write_file, &option::truth, &option::replay},
                    {&option::speed, &option::filter_port}},
                   {"Output", {&option::quiet}}},
        .examples = {
            {"Pan between -30 and 30 degrees at 59.94 samples per second to port 7000 here:",
             "tracking-data-send --to 127.0.0.1:7000 --rate 59.94 --move pan=-30:30"},
            {"Ten seconds of FreeD with 5% loss and 20 ms of jitter written to a capture, with "
             "the truth of every datagram:",
             "tracking-data-send --format freed --to 127.0.0.1:40000 --duration 10s --loss 5% "
             "--jitter 20ms --seed 1 -w run.pcap --truth truth.csv"},
            {"A recorded session sent again, to port 7000 here:",
             "tracking-data-send --replay session.pcap --to 127.0.0.1:7000"}}};
    return help;
}

// The order of the steps carries dependencies: the format gives the default rate and destination,
// the motion settles the rate that house sync builds on, and the later checks combine what the
// earlier steps stored.
std::variant<SendOptions, std::string> read_send_options(const CommandLine& line) {
    if (auto refused = check_combinations(line)) {
        return *refused;
    }
    SendOptions options;
    // Read before the format, whose readers need the count to check the last camera's number and
    // the source ids.
    if (auto refused = line.read(option::cameras, options.cameras)) {
        return *refused;
    }
    auto format = read_send_format(line, options.cameras);
    if (auto* reason = std::get_if<std::string>(&format)) {
        return *reason;
    }
    options.format = std::get<SendFormat>(format);
    // Only a starting value, which --rate replaces in read_motion.
    options.rate = options.format.default_rate();
    // Has to be set before the destinations, which are held to numeric addresses when a file is
    // written.
    options.pcap_out = line.value(option::write_file);
    if (auto refused = read_destinations(line, options)) {
        return *refused;
    }
    if (auto refused = read_motion(line, options)) {
        return *refused;
    }
    if (auto refused = read_house_sync(line, options)) {
        return *refused;
    }
    // Needs the destinations, the format and the number of cameras, all stored by now.
    if (auto refused = check_camera_ports(options)) {
        return *refused;
    }
    if (auto refused = read_value_faults(line, options)) {
        return *refused;
    }
    if (auto refused = line.read(option::duration, options.duration, core::parse_seconds)) {
        return *refused;
    }
    options.truth_file = line.value(option::truth);
    options.quiet = line.is_set(option::quiet);
    // The capture is opened only after the other options have been read, so a mistake in those is
    // reported without reading a file that may be large.
    if (line.is_set(option::replay)) {
        auto replay = read_replay_plan(line);
        if (auto* reason = std::get_if<std::string>(&replay)) {
            return *reason;
        }
        options.replay = std::move(std::get<ReplayPlan>(replay));
    }
    // Last, so that a mistake in the options is named before what this machine lacks.
    if (auto refused = read_tai_offset(line, options)) {
        return *refused;
    }
    // Only this format stamps its samples, and --timestamps was already refused for the others in
    // read_send_format. The result goes into options.format, the copy that is returned.
    if (options.format.settings.format == wire::Format::opentrackio) {
        auto offset = read_timestamp_offset(line);
        if (auto* reason = std::get_if<std::string>(&offset)) {
            return *reason;
        }
        options.format.settings.opentrackio.timestamp_offset_s =
            std::get<TimestampOffset>(offset).seconds;
        options.format.timestamp_caveat = std::get<TimestampOffset>(offset).caveat;
    }
    return options;
}

}  // namespace tools::send
