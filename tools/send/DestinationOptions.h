#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/Options.h"
#include "engine/StreamSet.h"

namespace tools::send {

// The fault options, one for each of engine::fault_kinds, for every destination at once.
std::span<const Option* const> fault_options();

// `to` with the faults the fault options give every destination, or a one-line reason naming
// the option at fault.
std::variant<engine::DestinationSettings, std::string> with_fault_options(const CommandLine& line,
                                                                          net::HostPort to);

// The destination of one --to text, "HOST:PORT[,FAULT=VALUE...]", with the faults of the fault
// options and, over them, the faults it names itself; or a one-line reason naming the option
// at fault.
std::variant<engine::DestinationSettings, std::string> read_destination(const CommandLine& line,
                                                                        std::string_view text);

}  // namespace tools::send
