/*
 * Lays out a tool's help as one string: usage, description, the fixed options, the groups, then
 * examples. help_text() turns options into entries of head and help, and add_entries() aligns each
 * batch on its own, with wrapped() breaking the help into lines. The heads' column can therefore
 * differ from one heading to the next.
 */
#include "common/HelpText.h"

#include <algorithm>
#include <set>

namespace tools {

namespace {

constexpr std::size_t line_width = 79;
// The widest head that still has its help beside it; a wider one has its help below.
constexpr std::size_t widest_head = 40;

// `text` in lines of at most `width` characters, broken at spaces (a longer word stands alone).
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view word = text.substr(start, end - start);
        // The 1 is the space before the word: at width 10, "aaaa" and "bbbbb" make 4 + 1 + 5 = 10
        // and share a line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        // Two spaces in a row give an empty word; skipping it makes a run of spaces count as one.
        if (!word.empty()) {
            line += (line.empty() ? "" : " ") + std::string(word);
        }
        // After the last word this is one past the size, which ends the loop.
        start = end + 1;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

struct Entry {
    std::string head;
    std::string help;
};

// Entries under one heading: heads in a column as wide as the widest (up to widest_head),
// help wrapped beside them.
void add_entries(std::string& text, const std::vector<Entry>& entries) {
    // Heads wider than widest_head are left out, so one long head does not push the help of all
    // the others to the right.
    std::size_t column = 0;
    for (const Entry& entry : entries) {
        if (entry.head.size() <= widest_head) {
            column = std::max(column, entry.head.size());
        }
    }
    // Two spaces stand before the head and two after it. With "-v, --version" as the widest head,
    // 13 characters, the indent is 17 and the help has 79 - 17 = 62 columns. The widest column,
    // 40, still leaves 35.
    const std::size_t indent = 2 + column + 2;
    for (const Entry& entry : entries) {
        text += "  " + entry.head;
        const std::vector<std::string> lines = wrapped(entry.help, line_width - indent);
        // Only a head above widest_head can exceed the column, since the column is the maximum of
        // the others.
        if (entry.head.size() > column) {
            text += "\n";
        } else {
            text += std::string(column - entry.head.size() + 2, ' ');
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The first line beside a head is already in place through the padding; every other
            // line needs the full indent.
            if (i > 0 || entry.head.size() > column) {
                text += std::string(indent, ' ');
            }
            text += lines[i] + "\n";
        }
        // Without help the loop above writes no line end, so it comes from here.
        if (lines.empty()) {
            text += "\n";
        }
    }
}

}  // namespace

std::string help_head(const Option& option) {
    std::string head;
    if (option.short_name != 0) {
        // Starting from a std::string makes + append the character; on a bare literal it would
        // move the pointer.
        head += std::string("-") + option.short_name + ", ";
    }
    head += "--" + std::string(option.name);
    if (!option.value.empty()) {
        head += " <" + std::string(option.value) + ">";
    }
    return head;
}

std::string help_text(std::string_view program, const ToolHelp& help,
                      std::span<const Option* const> table, bool all) {
    std::string text = "Usage: " + std::string(program) + " [options]\n";
    text += std::string(help.description) + "\n\nOptions:\n";
    add_entries(text, {{"-h, --help", "The common options, by group, and examples."},
                       {"--help-all", "Every option, by group."},
                       {"-v, --version", "The version."}});
    // Options are told apart by address, so the groups must point to the same objects as `table`
    // for an option not to be listed twice.
    std::set<const Option*> listed;
    for (const HelpGroup& group : help.groups) {
        std::vector<Entry> entries;
        for (const auto* options : {&group.common, &group.more}) {
            if (options == &group.more && !all) {
                break;
            }
            for (const Option* option : *options) {
                entries.push_back({help_head(*option), option->help_text()});
                listed.insert(option);
            }
        }
        if (!entries.empty()) {
            text += "\n" + std::string(group.title) + ":\n";
            add_entries(text, entries);
        }
    }
    if (all) {
        std::vector<Entry> others;
        for (const Option* option : table) {
            if (!listed.contains(option)) {
                others.push_back({help_head(*option), option->help_text()});
            }
        }
        if (!others.empty()) {
            text += "\nOther options:\n";
            add_entries(text, others);
        }
    } else {
        text += "\nEvery option: " + std::string(program) + " --help-all\n";
    }
    if (!help.examples.empty()) {
        text += "\nExamples:\n";
        for (const auto& [what, command] : help.examples) {
            for (const std::string& line : wrapped(what, line_width - 2)) {
                text += "  " + line + "\n";
            }
            // The command is not wrapped, as a line break would split it.
            text += "    " + std::string(command) + "\n";
        }
    }
    return text;
}

}  // namespace tools
