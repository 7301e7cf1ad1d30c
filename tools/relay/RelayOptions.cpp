/*
 * Turns a parsed command line into a filled RelayOptions, or into the one-line reason of the first
 * refusal met, and holds the table and help text of the relay's options. read_relay_options drives
 * the helpers in an order they depend on: the listen addresses and the value faults for every
 * destination come before the destinations, which are checked against the first and start from the
 * second. The destinations then settle whether value faults are asked for, and so whether anything
 * is encoded. The checks on lost values and timestamps look at that outcome.
 */
#include "RelayOptions.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "common/DestinationOptions.h"
#include "common/ListenAddress.h"
#include "core/EscapedText.h"
#include "core/NumberInput.h"
#include "net/AddressResolver.h"
#include "net/LocalAddresses.h"

namespace tools::relay {

namespace {

// The sender's fault options, less drift.
std::span<const Option* const> relay_fault_options() {
    // Built once, at the first call, and kept for the whole run: the span returned points into
    // this vector, so a plain local would leave it dangling.
    static const std::vector<const Option*> faults = [] {
        std::vector<const Option*> options;
        std::copy_if(fault_options().begin(), fault_options().end(), std::back_inserter(options),
                     [](const Option* fault) { return fault->name != "drift"; });
        return options;
    }();
    return faults;
}

// Why sending to `to` would bring every datagram back to a socket that listens on one of
// `listen`, if it would: the same address and port, or a wildcard listen on the port of an
// address of this machine. A name is looked up now; one that does not resolve yet is left to
// the run, which drops what comes back from its own socket.
std::optional<std::string> loops_back(const std::vector<net::Endpoint>& listen,
                                      const net::HostPort& to) {
    std::optional<std::uint32_t> address = to.address;
    if (!address) {
        // The lookup gives an in_addr in network byte order; ntohl brings it to the host order in
        // which the addresses below are compared.
        if (const std::optional<in_addr> found = net::AddressResolver::system_lookup(to.host)) {
            address = ntohl(found->s_addr);
        }
    }
    if (!address) {
        return std::nullopt;
    }
    const net::Endpoint destination{*address, to.port};
    for (const net::Endpoint& own : listen) {
        if (own.port == to.port &&
            (own.address == *address || (own.address == 0 && net::is_local_address(*address)))) {
            // A destination given by name has the address it resolved to added to the message,
            // since the name alone would not show why it matches the --listen address. A numeric
            // one is not repeated.
            const std::string resolved =
                to.address ? std::string() : ", " + destination.text() + ",";
            return CommandLine::refusal(
                option::to, to.text() + resolved + " is also listened to (--listen " + own.text() +
                                "): every datagram would come back without end");
        }
    }
    return std::nullopt;
}

// --to with its faults and its value faults, over those of every destination. A destination
// that is also listened to would receive its own datagrams again, without end.
std::optional<std::string> read_destinations(const CommandLine& line, RelayOptions& options) {
    for (const std::string& text : line.values(option::to)) {
        // A fresh copy for each destination, which read_destination changes through the pointer.
        // With --noise pan=0.02 and two destinations, the second with spike=1%/0.5, the first gets
        // the noise alone and the second both. Sharing one object would carry the items of one
        // --to over to the next.
        engine::ValueFaultSettings value_faults = options.value_faults;
        auto destination =
            read_destination(line, option::to, text, relay_fault_options(), &value_faults);
        if (auto* reason = std::get_if<std::string>(&destination)) {
            return *reason;
        }
        // Judged after the destination's own items are merged in, so what is checked is the
        // combination this destination will really be sent, not the items alone.
        if (auto reason = value_faults_refusal(value_faults)) {
            return CommandLine::refusal(option::to, *reason);
        }
        auto& read = std::get<engine::DestinationSettings>(destination);
        // Drift is not among the relay's own options, so this catches one that got into the
        // settings through --to. A drift of exactly 0 changes nothing and passes.
        if (read.faults.drift_ppm != 0.0) {
            return CommandLine::refusal(option::to,
                                        "drift: the relay sends each datagram as it arrives and "
                                        "has no clock of its own to run fast or slow");
        }
        // Only a live relay can loop. With --read nothing is sent, and --listen merely picks
        // datagrams of the capture, so the same address may stand in both options.
        if (!options.read) {
            if (auto refused = loops_back(options.listen, read.to)) {
                return refused;
            }
        }
        // The two vectors grow together: entry i of one belongs to entry i of the other. A
        // destination added to one alone would shift the value faults of those after it.
        options.destinations.push_back(std::move(read));
        options.destination_value_faults.push_back(value_faults);
    }
    return std::nullopt;
}

// Zero while tracking is lost needs a format with a tracking status, as the sender's does:
// FreeD written with --format freed has none.
std::optional<std::string> check_lost_values(const CommandLine& line, const RelayOptions& options) {
    // keep_format has to be tested as well as the format: without --format the conversion still
    // holds a format, but only its initial value, which says nothing about what the streams are
    // written in.
    if (!options.conversion || options.keep_format ||
        options.conversion->settings.format != wire::Format::freed) {
        return std::nullopt;
    }
    for (const engine::ValueFaultSettings& faults : options.destination_value_faults) {
        // Asking for zero matters only where tracking is lost at all, so a destination with a lost
        // percentage of 0 passes whatever its lost_values say.
        if (faults.lost_percent > 0 && faults.lost_values == engine::LostValues::zero) {
            const std::string reason =
                "zero needs a format with a tracking status; FreeD, which has none, holds";
            // Names the option the user has to change. If --lost-values itself was given as zero,
            // it is blamed; if it was given as something else, or not at all, the zero is put down
            // to a --to and the message names the item there.
            return line.is_set(option::lost_values) &&
                           options.value_faults.lost_values == engine::LostValues::zero
                       ? CommandLine::refusal(option::lost_values, reason)
                       : CommandLine::refusal(option::to, "lost-values: " + reason);
        }
    }
    return std::nullopt;
}

// The FreeD options, which describe FreeD read as well as written, and those of OpenTrackIO
// written.
constexpr std::array<const Option*, 5> freed_options{&option::camera_id, &option::profile,
                                                     &option::zoom_range, &option::focus_range,
                                                     &option::spare};
// Both arrays feed the option table as well as the refusals in read_conversion, so an option added
// to one is covered in both places. The groups in relay_help name their options one by one and
// have to be extended by hand.
constexpr std::array<const Option*, 4> opentrackio_options{
    &option::encoding, &option::source_number, &option::segment_size, &option::protocol_version};

// --format and the options of the formats, or nothing to encode: without --format, --rate
// and value faults every datagram goes out as it came. With --rate or value faults alone each
// stream is encoded again in its own format, which the FreeD options then describe.
std::variant<std::optional<Conversion>, std::string> read_conversion(const CommandLine& line,
                                                                     bool value_faults) {
    if (!line.is_set(option::format) && !line.is_set(option::rate) && !value_faults) {
        using Group = std::span<const Option* const>;
        // The arrays have different lengths, 5 and 4, and so different types; as spans they fit in
        // one list.
        for (const Group group : {Group(freed_options), Group(opentrackio_options)}) {
            for (const Option* needs_format : group) {
                if (line.is_set(*needs_format)) {
                    return CommandLine::refusal(
                        *needs_format, "only when the relay encodes: give --format or --rate");
                }
            }
        }
        // An empty optional is a success that means nothing is to be encoded. The string
        // alternative of the variant is kept for refusals.
        return std::nullopt;
    }
    Conversion conversion;
    if (auto refused = line.read(option::format, conversion.settings.format, wire::parse_format)) {
        return *refused;
    }
    // With --rate or value faults alone this is false, and with it the two flags below, even if
    // the format's initial value happens to be one of those two formats.
    const bool converts = line.is_set(option::format);
    const bool to_freed = converts && conversion.settings.format == wire::Format::freed;
    const bool to_opentrackio = converts && conversion.settings.format == wire::Format::opentrackio;
    // Of the FreeD options only the camera number is purely about writing. The other four also say
    // how arriving FreeD is read, so --format text --profile is accepted while --format text
    // --camera-id is refused.
    for (const Option* only : {&option::camera_id}) {
        if (!to_freed && line.is_set(*only)) {
            return CommandLine::refusal(*only, "needs --format freed");
        }
    }
    // These concern writing alone, so all four are refused without --format opentrackio. That
    // includes --rate alone, even if the streams turn out to arrive as OpenTrackIO.
    for (const Option* only : opentrackio_options) {
        if (!to_opentrackio && line.is_set(*only)) {
            return CommandLine::refusal(*only, "needs --format opentrackio");
        }
    }
    wire::EncoderSettings& settings = conversion.settings;
    // The rate of what the relay forwards is the input's, which it does not know.
    settings.opentrackio.rate = core::Rate{0, 1};
    wire::freed::Profile profile = wire::freed::default_profile;
    // The braces run every read, from left to right, before the loop looks at a result, so with
    // several mistakes the leftmost is reported. What the other reads stored does no harm then, as
    // the conversion is dropped. The seed read here is the one for OpenTrackIO's identifiers; that
    // of the faults is read separately.
    for (auto refused : {read_freed_mapping(line, profile, settings.freed),
                         line.read(option::camera_id, conversion.camera_id),
                         read_opentrackio_settings(line, settings.opentrackio),
                         line.read(option::source_number, conversion.source_number),
                         line.read(option::seed, settings.opentrackio.seed)}) {
        if (refused) {
            return *refused;
        }
    }
    return conversion;
}

// --timestamps, for the OpenTrackIO the relay writes: all it converts to with --format
// opentrackio, or with --rate alone what arrives as OpenTrackIO. Read last, so that a mistake
// in the options is named before what this machine lacks.
std::optional<std::string> read_timestamps(const CommandLine& line, RelayOptions& options) {
    // In the streams' own formats, OpenTrackIO may be written as soon as anything is encoded,
    // since what will arrive is not known yet. With --format only the target counts: --rate 50
    // alone gives true, --format freed --rate 50 gives false.
    const bool writes_opentrackio =
        options.conversion &&
        (options.keep_format ? options.rate.has_value() || options.value_faults_asked()
                             : options.conversion->settings.format == wire::Format::opentrackio);
    // Returns before the offset is looked for, so a machine that cannot supply it does not stop a
    // relay that writes no OpenTrackIO.
    if (!writes_opentrackio) {
        if (line.is_set(option::timestamps)) {
            return CommandLine::refusal(
                option::timestamps,
                "only when the relay writes OpenTrackIO: give --format opentrackio, or --rate");
        }
        return std::nullopt;
    }
    // Reached without --timestamps too, as OpenTrackIO written with the default also needs its
    // offset settled.
    auto offset = read_timestamp_offset(line);
    if (auto* reason = std::get_if<std::string>(&offset)) {
        return *reason;
    }
    // The conversion is certain to exist here, because writes_opentrackio is true only if it does.
    options.conversion->settings.opentrackio.timestamp_offset_s =
        std::get<TimestampOffset>(offset).seconds;
    options.timestamp_caveat = std::get<TimestampOffset>(offset).caveat;
    return std::nullopt;
}

}  // namespace

// Joins the separately kept lists into one, once, in a vector that lives as long as the program,
// since callers get only a view of it. The pushes set the order in which the options are listed,
// so a new option belongs beside its relatives and not simply at the end.
std::span<const Option* const> relay_option_table() {
    static const std::vector<const Option*> table = [] {
        std::vector<const Option*> options{&option::listen, &option::interface, &option::to,
                                           &option::input_format, &option::format};
        options.insert(options.end(), freed_options.begin(), freed_options.end());
        options.insert(options.end(), opentrackio_options.begin(), opentrackio_options.end());
        options.push_back(&option::timestamps);
        options.insert(options.end(),
                       {&option::rate, &option::interpolate, &option::pass_malformed});
        options.insert(options.end(), relay_fault_options().begin(), relay_fault_options().end());
        options.insert(options.end(), value_fault_options().begin(), value_fault_options().end());
        for (const Option* other :
             {&option::seed, &option::truth, &option::record_in, &option::write_file, &option::read,
              &option::duration, &option::quiet, &option::busy_poll}) {
            options.push_back(other);
        }
        return options;
    }();
    return table;
}

// Built at the first call and returned by reference afterwards. The fault group comes from
// relay_fault_options, the same list the table uses, so drift is missing from both; options of the
// hand-written groups must be kept in step with the table.
const ToolHelp& relay_help() {
    static const ToolHelp help{
        .description =
            "Forwards every UDP datagram that arrives on the --listen ports, byte for byte and "
            "at once (or with --format converted, with --rate re-timed), to every --to "
            "destination, optionally through faults on purpose (network faults, and value "
            "faults, for which each sample is decoded, faulted as a tracker's values are, and "
            "encoded again), with a truth file for "
            "tracking-data-monitor --truth; or with --read relays a capture offline into "
            "--write's file, exactly as it would live. Malformed datagrams (text, FreeD or "
            "OpenTrackIO that the decoders refuse) are counted and, without --pass-malformed, "
            "not forwarded. Exits with 2 for a bad command line, a destination that leads back "
            "to a --listen address, a port it cannot listen on, a file it cannot create or read "
            "(a damaged --read capture after what came before the damage), or OpenTrackIO's "
            "--timestamps tai where neither the kernel nor tzdata gives TAI-UTC; else 3 if a "
            "--truth, --record-in or --write file could not be written in full; else 1 if any "
            "malformed datagram arrived; else 0.",
        .groups =
            {{"Where from and to",
              {&option::listen, &option::to, &option::duration},
              {&option::interface, &option::input_format}},
             {"Converting and re-timing",
              {&option::format, &option::rate},
              {&option::camera_id, &option::profile, &option::zoom_range, &option::focus_range,
               &option::spare, &option::encoding, &option::source_number, &option::segment_size,
               &option::protocol_version, &option::timestamps, &option::interpolate}},
             fault_help_group(relay_fault_options()),
             value_fault_help_group(
                 "The tracker's value faults, for every destination (or one: --to "
                 "HOST:PORT,noise=pan=0.02/x=0.001), each input stream's drawn from --seed"),
             {"Files", {&option::write_file, &option::truth, &option::read}, {&option::record_in}},
             {"Running",
              {&option::quiet},
              {&option::pass_malformed, &option::seed, &option::busy_poll}}},
        .examples = {
            {"A FreeD tracker on port 40000, its receiver moved to port 40001, one datagram in "
             "ten lost on the way, with the truth of what was done:",
             "tracking-data-relay --listen 40000 --to 127.0.0.1:40001 --loss 10% --seed 1 "
             "--truth truth.csv"},
            {"Keep what went on to the receiver, to look at a glitch later:",
             "tracking-data-relay --listen 40000 --to 127.0.0.1:40001 -w out.pcap"},
            {"Noise on every pan, and one destination sent spikes as well:",
             "tracking-data-relay --listen 40000 --to 127.0.0.1:40001 --to "
             "127.0.0.1:40002,spike=1%/0.5 --noise pan=0.02 --seed 1 --truth truth.csv"},
            {"A kept capture relayed again offline with faults, for the monitor to judge:",
             "tracking-data-relay -r in.pcap --to 127.0.0.1:40001 --reorder 5% --seed 1 "
             "-w relayed.pcap --truth truth.csv"}}};
    return help;
}

// Looks at the destinations' merged settings, not at the value-fault options themselves, because a
// --to can replace what an option says. Before read_destinations has run the list is empty and the
// answer is false.
bool RelayOptions::value_faults_asked() const {
    return std::any_of(destination_value_faults.begin(), destination_value_faults.end(),
                       [](const engine::ValueFaultSettings& faults) { return faults.any(); });
}

std::variant<RelayOptions, std::string> read_relay_options(const CommandLine& line) {
    if (const auto stray = line.positional(); !stray.empty()) {
        return "unexpected argument " + core::quoted(stray.front());
    }
    RelayOptions options;
    // With --read, --listen may be left out but --write is required; live it is the other way
    // round. Options that only make sense on a live socket or clock are refused here instead of
    // being ignored.
    if (line.is_set(option::read)) {
        options.read = line.value(option::read);
        if (!line.is_set(option::write_file)) {
            return CommandLine::refusal(option::read,
                                        "needs --write, where what the relay sends is written");
        }
        for (const Option* live :
             {&option::interface, &option::record_in, &option::duration, &option::busy_poll}) {
            if (line.is_set(*live)) {
                return CommandLine::refusal(*live, "not with --read, which relays offline");
            }
        }
    } else if (!line.is_set(option::listen)) {
        return CommandLine::refusal(option::listen,
                                    "needed: where the relay receives, [HOST:]PORT");
    }
    if (!line.is_set(option::to)) {
        return CommandLine::refusal(option::to, "needed: where the relay forwards to, HOST:PORT");
    }
    auto listens = parse_listens(line.values(option::listen));
    if (auto* reason = std::get_if<std::string>(&listens)) {
        return CommandLine::refusal(option::listen, *reason);
    }
    options.listen = std::move(std::get<std::vector<net::Endpoint>>(listens));
    // The seed is read here for the faults, whether or not anything is encoded.
    for (auto refused : {line.read(option::interface, options.interface, parse_interface),
                         line.read(option::input_format, options.input_format, wire::parse_format),
                         line.read(option::seed, options.seed),
                         line.read(option::duration, options.duration, core::parse_seconds)}) {
        if (refused) {
            return *refused;
        }
    }
    // One multicast group among the --listen addresses is enough; the interface has no bearing on
    // the others.
    if (line.is_set(option::interface) &&
        std::none_of(options.listen.begin(), options.listen.end(),
                     [](const net::Endpoint& endpoint) { return endpoint.is_multicast(); })) {
        return CommandLine::refusal(option::interface, "no multicast group is listened to");
    }
    // Must come before the destinations, each of which starts from a copy of these settings. Read
    // later, they would reach no destination.
    if (auto refused = read_value_fault_options(line, options.value_faults)) {
        return *refused;
    }
    if (auto refused = read_destinations(line, options)) {
        return *refused;
    }
    // Needs the destinations read: a value fault given only inside one --to is enough to make the
    // relay decode and encode, with neither --format nor --rate.
    auto conversion = read_conversion(line, options.value_faults_asked());
    if (auto* reason = std::get_if<std::string>(&conversion)) {
        return *reason;
    }
    options.conversion = std::get<std::optional<Conversion>>(conversion);
    options.keep_format = !line.is_set(option::format);
    if (auto refused = check_lost_values(line, options)) {
        return *refused;
    }
    // read_conversion has only asked whether --rate was given; its value is parsed here, ahead of
    // the check on --interpolate and of read_timestamps, which both look at options.rate.
    if (auto refused = line.read(option::rate, options.rate, core::parse_rate)) {
        return *refused;
    }
    options.interpolate = line.is_set(option::interpolate);
    if (options.interpolate && !options.rate) {
        return CommandLine::refusal(option::interpolate, "needs --rate");
    }
    options.pass_malformed = line.is_set(option::pass_malformed);
    options.truth = line.value(option::truth);
    options.record_in = line.value(option::record_in);
    // One file of what the relay sends: live, as it goes; with --read, on the capture's clock.
    (options.read ? options.pcap_out : options.record_out) = line.value(option::write_file);
    options.quiet = line.is_set(option::quiet);
    options.busy_poll = line.is_set(option::busy_poll);
    if (auto refused = read_timestamps(line, options)) {
        return *refused;
    }
    return options;
}

}  // namespace tools::relay
