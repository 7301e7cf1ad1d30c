#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/HelpText.h"
#include "common/Options.h"
#include "engine/StreamSet.h"
#include "engine/ValueFaults.h"

namespace tools {

// The fault options, one for each of engine::fault_kinds, for every destination at once.
std::span<const Option* const> fault_options();

// The help group of `faults`: loss and jitter among the common options, the others in
// --help-all.
HelpGroup fault_help_group(std::span<const Option* const> faults);

// `to` with the faults that `faults`, the fault options the tool takes (all of them unless it
// says otherwise), give every destination, or a one-line reason naming the option at fault.
std::variant<engine::DestinationSettings, std::string> with_fault_options(
    const CommandLine& line, net::HostPort to,
    std::span<const Option* const> faults = fault_options());

// The destination of one text of the option `to`, "HOST:PORT[,FAULT=VALUE...]", with the faults of
// the fault options and, over them, the faults it names itself; or a one-line reason naming the
// option at fault. With `value_faults`, for a tool that takes them per destination, an item may
// also name a value fault, its own commas written as "/" (noise=pan=0.02/x=0.001): it replaces
// that kind in `*value_faults`, which comes in as every destination's (the value-fault options)
// and goes out as this one's.
std::variant<engine::DestinationSettings, std::string> read_destination(
    const CommandLine& line, const Option& to, std::string_view text,
    std::span<const Option* const> faults = fault_options(),
    engine::ValueFaultSettings* value_faults = nullptr);

}  // namespace tools
