#include "RelayOptions.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/DestinationOptions.h"
#include "common/ListenAddress.h"
#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace tools::relay {

namespace {

// The sender's fault options, less drift.
std::span<const Option* const> relay_fault_options() {
    static const std::vector<const Option*> faults = [] {
        std::vector<const Option*> options;
        std::copy_if(fault_options().begin(), fault_options().end(), std::back_inserter(options),
                     [](const Option* fault) { return fault->name != "drift"; });
        return options;
    }();
    return faults;
}

// --to with its faults. A destination that is also listened to would receive its own
// datagrams again, without end.
std::optional<std::string> read_destinations(const CommandLine& line, RelayOptions& options) {
    for (const std::string& text : line.values(option::to)) {
        auto destination = read_destination(line, option::to, text, relay_fault_options());
        if (auto* reason = std::get_if<std::string>(&destination)) {
            return *reason;
        }
        auto& read = std::get<engine::DestinationSettings>(destination);
        if (read.faults.drift_ppm != 0.0) {
            return CommandLine::refusal(option::to,
                                        "drift: the relay sends each datagram as it arrives and "
                                        "has no clock of its own to run fast or slow");
        }
        if (read.to.address &&
            std::find(options.listen.begin(), options.listen.end(),
                      net::Endpoint{*read.to.address, read.to.port}) != options.listen.end()) {
            return CommandLine::refusal(option::to, read.to.text() +
                                                        " is also listened to; every datagram "
                                                        "would come back without end");
        }
        options.destinations.push_back(std::move(read));
    }
    return std::nullopt;
}

}  // namespace

std::span<const Option* const> relay_option_table() {
    static const std::vector<const Option*> table = [] {
        std::vector<const Option*> options{&option::listen, &option::interface, &option::to,
                                           &option::from_format, &option::pass_malformed};
        options.insert(options.end(), relay_fault_options().begin(), relay_fault_options().end());
        for (const Option* other :
             {&option::seed, &option::truth, &option::record_in, &option::record_out,
              &option::duration, &option::quiet, &option::busy_poll}) {
            options.push_back(other);
        }
        return options;
    }();
    return table;
}

std::variant<RelayOptions, std::string> read_relay_options(const CommandLine& line) {
    if (const auto stray = line.positional(); !stray.empty()) {
        return "unexpected argument " + quoted(stray.front());
    }
    if (!line.is_set(option::listen)) {
        return CommandLine::refusal(option::listen,
                                    "needed: where the relay receives, [HOST:]PORT");
    }
    if (!line.is_set(option::to)) {
        return CommandLine::refusal(option::to, "needed: where the relay forwards to, HOST:PORT");
    }
    RelayOptions options;
    for (const std::string& text : line.values(option::listen)) {
        auto endpoint = parse_listen(text);
        if (auto* reason = std::get_if<std::string>(&endpoint)) {
            return CommandLine::refusal(option::listen, *reason);
        }
        options.listen.push_back(std::get<net::Endpoint>(endpoint));
    }
    for (auto refused : {line.read(option::interface, options.interface, parse_interface),
                         line.read(option::from_format, options.from_format, wire::parse_format),
                         line.read(option::seed, options.seed),
                         line.read(option::duration, options.duration, parse_seconds)}) {
        if (refused) {
            return *refused;
        }
    }
    if (line.is_set(option::interface) &&
        std::none_of(options.listen.begin(), options.listen.end(),
                     [](const net::Endpoint& endpoint) { return endpoint.is_multicast(); })) {
        return CommandLine::refusal(option::interface, "no multicast group is listened to");
    }
    if (auto refused = read_destinations(line, options)) {
        return *refused;
    }
    options.pass_malformed = line.is_set(option::pass_malformed);
    options.truth = line.value(option::truth);
    options.record_in = line.value(option::record_in);
    options.record_out = line.value(option::record_out);
    options.quiet = line.is_set(option::quiet);
    options.busy_poll = line.is_set(option::busy_poll);
    return options;
}

}  // namespace tools::relay
