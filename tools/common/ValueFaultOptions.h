#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/HelpText.h"
#include "common/Options.h"
#include "engine/ValueFaults.h"

// The tracker's value-fault options (--noise, --walk, ... --lost-values), declared once for the
// tools that fault the values they send: the sender, each camera's, and the relay, each input
// stream's. Each is made from its row of engine::value_fault_kinds, with its name, form,
// bounds and help.
namespace tools {

namespace option {

inline constexpr Option lost_values{
    .name = "lost-values",
    .value = "hold|zero",
    .help =
        "What the pose sends while --lost-tracking has lost track: the last tracked pose "
        "(hold, the default) or zero. FreeD, which has no status, takes hold only.",
    .choices = [] {
        return std::vector<std::string>{"hold", "zero"};
    }};

}  // namespace option

// The value-fault options, one for each of engine::value_fault_kinds in its order, then
// --lost-values.
std::span<const Option* const> value_fault_options();

// Their help group, headed `title`: --noise among the common options, the others in
// --help-all.
HelpGroup value_fault_help_group(std::string_view title);

// The value faults the options on `line` give, into `settings`, or a one-line reason naming
// the option at fault. --lost-values needs --lost-tracking.
std::optional<std::string> read_value_fault_options(const CommandLine& line,
                                                    engine::ValueFaultSettings& settings);

// Whether `name` is one of the value-fault options, as a destination's item names it:
// "noise", "lost-values".
bool is_value_fault_name(std::string_view name);

// One destination's own value fault `name` (is_value_fault_name) with `value` as it stands in
// a list of items separated by commas, its own commas written as "/": "pan=0.02/x=0.001",
// "1%/0.5". Replaces what `settings` had for that kind (a per-channel kind as a whole), as a
// destination's own network fault replaces the one of every destination. Gives a one-line
// reason, "noise: ...", and leaves `settings` as it was, if it cannot be used.
std::optional<std::string> set_destination_value_fault(engine::ValueFaultSettings& settings,
                                                       std::string_view name,
                                                       std::string_view value);

// Why `settings` cannot be used as a whole, if so: hold or zero with no lost tracking.
std::optional<std::string> value_faults_refusal(const engine::ValueFaultSettings& settings);

}  // namespace tools
