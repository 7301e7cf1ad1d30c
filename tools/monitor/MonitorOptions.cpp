/*
 * Turns the monitor's command line into a MonitorOptions, or into a one-line reason for refusing
 * it, and holds the option table and help text beside it. read_monitor_options stops at the first
 * refusal: stray arguments first, then values that stand alone, then options that depend on
 * another option, then the frame options and the endpoints. Later checks look at what earlier
 * steps stored in `options` (`read`, `truth`, `report`, `listen`), so the steps cannot be
 * reordered freely. An option that was not given leaves its optional empty, which is how the
 * defaults are told from values the user chose.
 */
#include "MonitorOptions.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/ListenAddress.h"
#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace tools::monitor {

namespace {

// "auto", or a format every datagram is read in.
std::variant<std::optional<wire::Format>, std::string> parse_forced_format(std::string_view text) {
    // Success that holds no format: the variant's first alternative with an empty optional in it.
    // The string alternative is kept for refusals.
    if (text == "auto") {
        return std::optional<wire::Format>();
    }
    if (const std::optional<wire::Format> format = wire::format_named(text)) {
        return format;
    }
    return core::quoted(text) + " is not auto, text, freed or opentrackio";
}

// A delay before each frame tick, 0 to a second, bare in milliseconds.
std::variant<std::int64_t, std::string> parse_receiver_delay(std::string_view text) {
    const std::optional<double> ms = core::parse_quantity(text, core::Quantity::milliseconds);
    // The limits are checked in milliseconds, the unit the quantity is parsed to, so 1000 is the
    // one second of the message and is itself allowed.
    if (!ms || *ms < 0.0 || *ms > 1000.0) {
        return core::quoted(text) + " is not a duration from 0 to 1 s";
    }
    // One millisecond is 10^6 ns, so 2.5 becomes 2500000. Rounding rather than truncating keeps a
    // product that falls just under a whole number from losing a nanosecond.
    return std::int64_t(std::llround(*ms * 1e6));
}

// --frame-rate and --receiver-delay into `options`, or why they cannot be used.
std::optional<std::string> read_frames(const CommandLine& line, MonitorOptions& options) {
    // Without --frame-rate `options.frames` stays empty and no TAI scale is looked for. A delay on
    // its own is refused, not silently ignored.
    if (!line.is_set(option::frame_rate)) {
        if (line.is_set(option::receiver_delay)) {
            return CommandLine::refusal(option::receiver_delay, "it reads --frame-rate's ticks");
        }
        return std::nullopt;
    }
    core::Rate rate;
    std::int64_t delay_ns = 0;
    // Both reads run before the loop body does, in the order listed, so if both values are bad the
    // frame rate's refusal is the one returned.
    for (auto refused : {line.read(option::frame_rate, rate, core::parse_rate),
                         line.read(option::receiver_delay, delay_ns, parse_receiver_delay)}) {
        if (refused) {
            return refused;
        }
    }
    // Frames are whole video frames, and their ticks must stay within 64 bits of 1/num ns.
    constexpr std::uint64_t largest_den = 1'000'000;
    // The rate is a fraction, so num < den means less than one frame per second: 1/2 is refused,
    // while 60000/1001 passes both tests.
    if (rate.num < rate.den || rate.den > largest_den) {
        return CommandLine::refusal(option::frame_rate,
                                    core::quoted(line.value(option::frame_rate)) +
                                        " is not a frame rate of at least 1 per second whose "
                                        "fraction's denominator is at most 1000000");
    }
    // Looked up only once the rate is accepted, so a machine that does not know TAI-UTC refuses
    // just the runs that ask for frame ticks.
    auto known = known_tai_scale();
    if (const auto* reason = std::get_if<std::string>(&known)) {
        return CommandLine::refusal(
            option::frame_rate, "frame ticks count TAI, and TAI-UTC is not known here: " + *reason +
                                    "; install tzdata");
    }
    // `known` is not const, so that the scale and its caveat can be moved out of it into the
    // options.
    auto& scale = std::get<KnownTaiScale>(known);
    options.frames =
        MonitorOptions::Frames{rate, std::move(scale.scale), std::move(scale.caveat), delay_ns};
    return std::nullopt;
}

}  // namespace

// The size is written out and has to follow the list: one entry too many does not compile, but one
// too few leaves a null pointer at the end. The array is static, so the returned span stays valid
// after the call.
std::span<const Option* const> monitor_option_table() {
    static constexpr std::array<const Option*, 19> table{
        &option::listen,       &option::read,           &option::filter_port,
        &option::truth,        &option::allow_loss,     &option::report,
        &option::report_every, &option::expect_rate,    &option::expect_format,
        &option::frame_rate,   &option::receiver_delay, &option::duration,
        &option::json,         &option::input_format,   &option::protocol_version,
        &option::write_file,   &option::interface,      &option::summary,
        &option::quiet};
    return table;
}

// The groups name the same 19 options as monitor_option_table, so a new option needs an entry in
// both. The description gives the exit statuses in order of precedence (2, 3, 1, 4, 0), each
// "else" yielding to those before it; the code that picks the status has to agree with it.
const ToolHelp& monitor_help() {
    static const ToolHelp help{
        .description =
            "Shows what arrives on UDP ports, or what a capture holds, per source: sample rates, "
            "intervals, the sequence (repeats, reordered, lost), malformed datagrams and the "
            "latest values; with --truth, the verdict against the sender's truth file; with "
            "--report, all of it drawn in one HTML file. Exits with 2 for a bad command line, a "
            "file that cannot be read or created, a port it cannot listen on, a --filter-port "
            "that no datagram of the capture goes to, or a damaged capture (after its figures); "
            "else 3 if --write could not write every datagram to its file or --report its last "
            "report; else 1 if any datagram was malformed, the verdict failed (a datagram the "
            "truth file does not list or with other values, more missing than --allow-loss "
            "allows, or a damaged capture), or a stream was not as --expect-rate or "
            "--expect-format said; else 4 if no datagram arrived at all; else 0.",
        .groups = {{"What to read",
                    {&option::listen, &option::read, &option::duration},
                    {&option::input_format, &option::protocol_version, &option::interface,
                     &option::filter_port}},
                   {"Judging",
                    {&option::truth, &option::expect_rate},
                    {&option::allow_loss, &option::expect_format}},
                   {"Video frames", {&option::frame_rate}, {&option::receiver_delay}},
                   {"Output",
                    {&option::json, &option::summary, &option::quiet, &option::write_file,
                     &option::report},
                    {&option::report_every}}},
        .examples = {
            {"Watch what arrives on port 7000 here:", "tracking-data-monitor --listen 7000"},
            {"Keep what arrives, to send it again later with tracking-data-send --replay:",
             "tracking-data-monitor --listen 6301 -w session.pcap"},
            {"Judge a capture against the sender's truth file, as a CI job would:",
             "tracking-data-monitor -r run.pcap --truth truth.csv --expect-rate 59.94"}}};
    return help;
}

std::variant<MonitorOptions, std::string> read_monitor_options(const CommandLine& line) {
    if (const auto stray = line.positional(); !stray.empty()) {
        return "unexpected argument " + core::quoted(stray.front());
    }
    MonitorOptions options;
    // These values need no other option to make sense. All six are read before the first is
    // checked, and the refusal returned is the first in this order.
    for (auto refused :
         {line.read(option::duration, options.duration, core::parse_seconds),
          line.read(option::interface, options.interface, parse_interface),
          line.read(option::input_format, options.format, parse_forced_format),
          line.read(option::protocol_version, options.protocol_version,
                    parse_protocol_version_or_auto),
          line.read(option::expect_rate, options.expect_rate, core::parse_rate),
          line.read(option::expect_format, options.expect_format, wire::parse_format)}) {
        if (refused) {
            return *refused;
        }
    }
    if (line.is_set(option::read)) {
        // A capture is read whole and at once: nothing is listened to, kept or timed.
        for (const Option* live :
             {&option::listen, &option::write_file, &option::interface, &option::duration}) {
            if (line.is_set(*live)) {
                return CommandLine::refusal(*live, "nothing is listened to with --read");
            }
        }
        options.read = line.value(option::read);
        // Read into a plain integer and copied only if the option was given, so that no filter
        // stays an empty optional and does not become port 0.
        std::uint16_t port = 0;
        if (auto refused = line.read(option::filter_port, port)) {
            return *refused;
        }
        if (line.is_set(option::filter_port)) {
            options.filter_port = port;
        }
    } else if (line.is_set(option::filter_port)) {
        return CommandLine::refusal(option::filter_port, "it filters --read's capture");
    }
    if (line.is_set(option::truth)) {
        options.truth = line.value(option::truth);
    }
    if (line.is_set(option::allow_loss)) {
        // Relies on `options.truth` having been filled just above.
        if (!options.truth) {
            return CommandLine::refusal(option::allow_loss,
                                        "it is an allowance of --truth's verdict");
        }
        double percent = 0.0;
        if (auto refused = line.read(option::allow_loss, percent)) {
            return *refused;
        }
        // The option takes a percentage and the verdict a share: 0.5 becomes 0.005.
        options.allow_loss_share = percent / 100.0;
    }
    if (line.is_set(option::report)) {
        options.report = line.value(option::report);
    }
    if (line.is_set(option::report_every)) {
        // Needs both earlier results: a report file to write, and no capture, since a capture gets
        // a single report at its end.
        if (!options.report) {
            return CommandLine::refusal(option::report_every, "it writes --report's file");
        }
        if (options.read) {
            return CommandLine::refusal(option::report_every,
                                        "--read writes its report once, at the end");
        }
        double every = 0.0;
        if (auto refused = line.read(option::report_every, every)) {
            return *refused;
        }
        options.report_every = every;
    }
    if (auto refused = read_frames(line, options)) {
        return *refused;
    }
    auto listens = parse_listens(line.values(option::listen));
    if (auto* reason = std::get_if<std::string>(&listens)) {
        return CommandLine::refusal(option::listen, *reason);
    }
    options.listen = std::move(std::get<std::vector<net::Endpoint>>(listens));
    // With --read the list stays empty. Otherwise the default follows the forced format, and
    // "auto", which leaves `format` empty, takes the text format's endpoint.
    if (options.listen.empty() && !options.read) {
        options.listen.push_back(default_endpoint(options.format.value_or(wire::Format::text)));
    }
    // Has to follow the default endpoint above, so that a multicast default counts too.
    // --interface with --read was refused earlier, so the list is never empty here.
    if (line.is_set(option::interface) &&
        std::none_of(options.listen.begin(), options.listen.end(),
                     [](const net::Endpoint& endpoint) { return endpoint.is_multicast(); })) {
        return CommandLine::refusal(option::interface, "no multicast group is listened to");
    }
    options.summary = line.is_set(option::summary);
    options.quiet = line.is_set(option::quiet);
    options.json = line.is_set(option::json);
    if (line.is_set(option::write_file)) {
        options.record = line.value(option::write_file);
    }
    return options;
}

}  // namespace tools::monitor
