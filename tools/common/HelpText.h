#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Options.h"

// What a tool's --help and --help-all print: --help the options most runs need, in groups,
// and examples; --help-all every option, in the same groups. Laid out as QCommandLineParser
// lays out its help ("  --name <VALUE>  help", wrapped at 79 columns), so that help2man makes
// the manual page's entries from it.
namespace tools {

// A heading and the options under it: `common` in --help and --help-all, `more` in
// --help-all only.
struct HelpGroup {
    std::string_view title;  // "Where to send"
    std::vector<const Option*> common;
    std::vector<const Option*> more = {};
};

struct ToolHelp {
    std::string_view description;  // a paragraph, printed under the usage line
    std::vector<HelpGroup> groups;
    // Each a line of explanation and the command it explains, under "Examples:".
    std::vector<std::pair<std::string_view, std::string_view>> examples;
};

// The help of `program`. With `all`, every option of `table`: those no group names under a
// last heading of their own, so that none is left out.
std::string help_text(std::string_view program, const ToolHelp& help,
                      std::span<const Option* const> table, bool all);

// "-w, --write <FILE>": an option's names and the form of its value, as help heads its entry.
std::string help_head(const Option& option);

}  // namespace tools
