/*
 * Builds the command-line options for value faults from the engine's table and reads them back
 * into settings, for a whole command line or for one destination's item. The option list keeps the
 * table's order with lost-values added at the end, and reading relies on that to pair an option
 * with its kind by index. Rules that join two settings are checked only once both have been read.
 */
#include "common/ValueFaultOptions.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/EscapedText.h"

namespace tools {

namespace {

constexpr std::size_t value_fault_kind_count =
    std::tuple_size_v<decltype(engine::value_fault_kinds)>;

// One option for each value fault, made from its table.
std::array<Option, value_fault_kind_count> make_value_fault_options() {
    std::array<Option, value_fault_kind_count> options{};
    for (std::size_t i = 0; i < options.size(); ++i) {
        const engine::ValueFaultKind& kind = engine::value_fault_kinds[i];
        options[i] = Option{.name = kind.name, .value = kind.value, .help = kind.help};
        // Per-channel kinds complete to a group or a single channel, each with its "=" so that the
        // amount can follow.
        if (kind.form == engine::ValueFaultKind::Form::per_channel) {
            options[i].choices = [] {
                auto names = std::vector<std::string>{"position=", "angle=", "lens="};
                for (std::string& channel : choices_of(core::channels, &core::Channel::name, "=")) {
                    names.push_back(std::move(channel));
                }
                return names;
            };
        }
    }
    return options;
}

// "hold" or "zero" into `settings`, or why not.
std::optional<std::string> set_lost_values(engine::ValueFaultSettings& settings,
                                           std::string_view value) {
    // Checked before anything is stored, so a refused value leaves the settings untouched.
    if (value != "hold" && value != "zero") {
        return core::quoted(value) + " is not hold or zero";
    }
    settings.lost_values = value == "zero" ? engine::LostValues::zero : engine::LostValues::hold;
    return std::nullopt;
}

// `text` with the first `from` in it replaced by `to`, if there is one.
void replace_first(std::string& text, std::string_view from, std::string_view to) {
    if (const std::size_t at = text.find(from); at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::span<const Option* const> value_fault_options() {
    // The table points into this array, so both are static: the pointers stay valid for the whole
    // program, and the array must be made first.
    static const std::array<Option, value_fault_kind_count> options = make_value_fault_options();
    static const std::array<const Option*, value_fault_kind_count + 1> table = [] {
        std::array<const Option*, value_fault_kind_count + 1> pointers{};
        for (std::size_t i = 0; i < options.size(); ++i) {
            pointers[i] = &options[i];
        }
        // Last, so that indexes below value_fault_kind_count still match
        // engine::value_fault_kinds.
        pointers.back() = &option::lost_values;
        return pointers;
    }();
    return table;
}

HelpGroup value_fault_help_group(std::string_view title) {
    HelpGroup group{title, {}, {}};
    for (const Option* fault : value_fault_options()) {
        (fault->name == "noise" ? group.common : group.more).push_back(fault);
    }
    return group;
}

std::optional<std::string> read_value_fault_options(const CommandLine& line,
                                                    engine::ValueFaultSettings& settings) {
    const std::span<const Option* const> options = value_fault_options();
    for (std::size_t i = 0; i < value_fault_kind_count; ++i) {
        const Option& option = *options[i];
        if (line.is_set(option)) {
            if (auto reason = engine::set_value_fault(settings, engine::value_fault_kinds[i],
                                                      line.value(option))) {
                return CommandLine::refusal(option, *reason);
            }
        }
    }
    if (line.is_set(option::lost_values)) {
        if (auto reason = set_lost_values(settings, line.value(option::lost_values))) {
            return CommandLine::refusal(option::lost_values, *reason);
        }
        // Tested after the loop, so --lost-tracking may stand before or after --lost-values on the
        // command line. Here even an explicit hold is refused without it.
        if (settings.lost_percent == 0) {
            return CommandLine::refusal(option::lost_values, "needs --lost-tracking");
        }
    }
    return std::nullopt;
}

bool is_value_fault_name(std::string_view name) {
    const std::span<const Option* const> options = value_fault_options();
    return std::any_of(options.begin(), options.end(),
                       [name](const Option* option) { return option->name == name; });
}

std::optional<std::string> set_destination_value_fault(engine::ValueFaultSettings& settings,
                                                       std::string_view name,
                                                       std::string_view value) {
    std::string commas(value);
    // Turns the item's form into the one the engine's parser takes: "pan=0.02/x=0.001" becomes
    // "pan=0.02,x=0.001".
    std::replace(commas.begin(), commas.end(), '/', ',');
    std::optional<std::string> reason;
    if (name == option::lost_values.name) {
        // Does not ask for lost tracking here, as another item may still set it;
        // value_faults_refusal() judges the finished settings.
        reason = set_lost_values(settings, commas);
    } else {
        const auto kind =
            std::find_if(engine::value_fault_kinds.begin(), engine::value_fault_kinds.end(),
                         [name](const engine::ValueFaultKind& each) { return each.name == name; });
        if (kind == engine::value_fault_kinds.end()) {
            return "unknown value fault " + core::quoted(name);
        }
        // Works on a copy, because clearing the channels and then failing to parse would otherwise
        // lose the values that were there.
        engine::ValueFaultSettings changed = settings;
        if (kind->channels != nullptr) {
            (changed.*kind->channels).fill(0.0);  // the destination's own replace them all
        }
        reason = engine::set_value_fault(changed, *kind, commas);
        if (!reason) {
            settings = changed;
        } else if (kind->form == engine::ValueFaultKind::Form::pair) {
            // Said as it is written inside --to: "1%/0.5" is not PCT/SIZE.
            std::string form(kind->value);
            std::replace(form.begin(), form.end(), ',', '/');
            // Puts the operator's own spelling back into the reason: a quoted "1%,0.5" reads
            // "1%/0.5" again, and the form's comma becomes a slash too. A reason that holds
            // neither text stays as it is.
            replace_first(*reason, core::quoted(commas), core::quoted(value));
            replace_first(*reason, kind->value, form);
        }
    }
    if (reason) {
        return std::string(name) + ": " + *reason;
    }
    return std::nullopt;
}

std::optional<std::string> value_faults_refusal(const engine::ValueFaultSettings& settings) {
    // Only a choice other than hold is refused here, so settings with hold and no lost tracking
    // pass.
    if (settings.lost_values != engine::LostValues::hold && settings.lost_percent == 0) {
        return "lost-values needs lost-tracking";
    }
    return std::nullopt;
}

}  // namespace tools
