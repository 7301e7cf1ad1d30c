/*
 * Turns the engine's table of fault kinds into command-line options, and those options into the
 * settings of a destination. read_destination() parses the address, has with_fault_options() lay
 * down the faults meant for every destination, then applies the items of the destination's own
 * text over them. The first refusal ends the reading.
 */
#include "common/DestinationOptions.h"

#include "common/ValueFaultOptions.h"

#include <array>
#include <tuple>

namespace tools {

namespace {

std::array<Option, std::tuple_size_v<decltype(engine::fault_kinds)>> make_fault_options() {
    std::array<Option, std::tuple_size_v<decltype(engine::fault_kinds)>> options{};
    for (std::size_t i = 0; i < options.size(); ++i) {
        const engine::FaultKind& kind = engine::fault_kinds[i];
        options[i] = Option{
            .name = kind.name, .value = kind.value, .help = kind.help, .quantity = kind.quantity};
    }
    return options;
}

}  // namespace

std::span<const Option* const> fault_options() {
    // Both arrays are static because the returned span and its pointers refer to them after the
    // call. This one must be initialised first, since the table below takes the addresses of its
    // elements.
    static const std::array<Option, std::tuple_size_v<decltype(engine::fault_kinds)>> options =
        make_fault_options();
    static const std::array<const Option*, std::tuple_size_v<decltype(engine::fault_kinds)>> table =
        [] {
            std::array<const Option*, std::tuple_size_v<decltype(engine::fault_kinds)>> pointers{};
            for (std::size_t i = 0; i < options.size(); ++i) {
                pointers[i] = &options[i];
            }
            return pointers;
        }();
    return table;
}

HelpGroup fault_help_group(std::span<const Option* const> faults) {
    HelpGroup group{"Faults, for every destination (or one: --to HOST:PORT,loss=5%)", {}, {}};
    for (const Option* fault : faults) {
        // Matched by name, so a fault kind added to the engine's table goes under the further
        // options unless it is named here.
        const bool common = fault->name == "loss" || fault->name == "jitter";
        (common ? group.common : group.more).push_back(fault);
    }
    return group;
}

std::variant<engine::DestinationSettings, std::string> with_fault_options(
    const CommandLine& line, net::HostPort to, std::span<const Option* const> faults) {
    engine::DestinationSettings destination{std::move(to), {}};
    for (const Option* fault : faults) {
        if (line.is_set(*fault)) {
            // Rebuilt as "loss=5%", the form a destination's own items have, so that set_fault()
            // reads both.
            const std::string item = std::string(fault->name) + "=" + line.value(*fault);
            if (auto reason = engine::set_fault(destination.faults, item)) {
                return CommandLine::refusal(*fault, *reason);
            }
        }
    }
    return destination;
}

std::variant<engine::DestinationSettings, std::string> read_destination(
    const CommandLine& line, const Option& to_option, std::string_view text,
    std::span<const Option* const> faults, engine::ValueFaultSettings* value_faults) {
    // Without a comma this is npos: the whole text is then the address and the loop below does not
    // run.
    const std::size_t comma = text.find(',');
    auto to = net::parse_host_port(text.substr(0, comma));
    if (auto* reason = std::get_if<std::string>(&to)) {
        return CommandLine::refusal(to_option, *reason);
    }
    auto with_faults = with_fault_options(line, std::get<net::HostPort>(std::move(to)), faults);
    if (std::holds_alternative<std::string>(with_faults)) {
        return with_faults;
    }
    auto& destination = std::get<engine::DestinationSettings>(with_faults);
    // `start` is the comma before an item. In "h:1,loss=5%,jitter=2" it is 3 and `end` is 11, so
    // the item is the 11 - 3 - 1 = 7 characters "loss=5%". For the last item `end` is npos, and
    // substr() cuts the oversized length at the end of the text.
    for (std::size_t start = comma; start != std::string_view::npos;) {
        const std::size_t end = text.find(',', start + 1);
        const std::string_view item = text.substr(start + 1, end - start - 1);
        const std::string_view name = item.substr(0, item.find('='));
        if (value_faults != nullptr && is_value_fault_name(name)) {
            // An item without "=" is all name, and its value is empty.
            const std::string_view value =
                name.size() < item.size() ? item.substr(name.size() + 1) : std::string_view();
            if (auto reason = set_destination_value_fault(*value_faults, name, value)) {
                return CommandLine::refusal(to_option, *reason);
            }
        } else if (auto reason = engine::set_fault(destination.faults, item)) {
            return CommandLine::refusal(to_option, *reason);
        }
        start = end;
    }
    return destination;
}

}  // namespace tools
