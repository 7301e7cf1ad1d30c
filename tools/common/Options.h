#pragma once

#include <QCommandLineParser>

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/NumberInput.h"

// Command-line options declared once, each with its name, the form of its value, its help and
// the range of values it takes, and read back so that a refusal always names its option.
namespace tools {

// The whole numbers an option takes: "a whole number from 1 to 1000".
struct WholeRange {
    std::uint64_t lowest;
    std::uint64_t highest;
    std::string_view noun = "whole number";  // what refusals call the value: "port"
};

// The numbers an option takes: "a number above 0 and at most 1000", or with the lowest
// included, "a number from 0 to 100".
struct NumberRange {
    double above;  // the lowest value is refused, unless `above_included`
    double at_most;
    bool above_included = false;  // 0 to 100 percent, where 0 means "none"
};

struct Option {
    std::string_view name;   // "cameras", given as --cameras
    std::string_view value;  // the value's form, as help shows it: "N"; empty for a flag
    std::string_view help;   // what it does
    std::variant<std::monostate, WholeRange, NumberRange> range = {};
    // What help adds from a table or a constant, such as the channels; none: nothing.
    std::string (*names)() = nullptr;
    // Whether it may be given again, each value adding one more (--to, --move); an option
    // that takes one value may be given once.
    bool repeatable = false;
    // The values it takes when they are a fixed set, read from the table its reading takes
    // them from, so that shell completion offers what the tool accepts: "text", "freed", ...
    // A value that the user goes on typing after ends with "=" ("pan="). None: any value of
    // its form.
    std::vector<std::string> (*choices)() = nullptr;
    // What its number measures, for the units it may be written with ("20ms", "5%"): a
    // NumberRange's value is read so, and help says how it may be written.
    core::Quantity quantity = core::Quantity::plain;
    // A one-letter name beside the long one, as tcpdump has them: 'w' for -w; 0: none.
    char short_name = 0;
    // The names it had before, still taken, so that scripts that use them go on working;
    // help lists them as older names.
    std::array<std::string_view, 2> older_names = {};

    // Every name it is taken by, the long one first: "write", "w", "pcap-out".
    std::vector<std::string> all_names() const;
    // The help with the names and the range written out from the bounds: "... N is 1 to
    // 1000."
    std::string help_text() const;
    // What a value outside the range is not: "a whole number from 1 to 1000".
    std::string range_text() const;
};

// A number as help and refusals write it, six significant digits at most: 0.01, 10000.
std::string help_number(double value);

// Every name of `table`, with `suffix` after each, as an option's choices.
template <typename Table, typename NameOf = std::identity>
std::vector<std::string> choices_of(const Table& table, NameOf name_of = {},
                                    std::string_view suffix = {}) {
    std::vector<std::string> choices;
    choices.reserve(std::size(table));
    for (const auto& entry : table) {
        choices.push_back(std::string(std::string_view(std::invoke(name_of, entry))) +
                          std::string(suffix));
    }
    return choices;
}

// Adds `options` to `parser`, each with its help text.
void add_options(QCommandLineParser& parser, std::span<const Option* const> options);

// One line per option for the build to make the shell completion from: "--NAME", the form of
// its value (empty for a flag) and its choices joined by spaces, separated by tabs.
std::string option_listing(std::span<const Option* const> options);

// Why the option `typed` (its name without dashes) is refused: "--durtion: unknown option;
// did you mean --duration?", naming the nearest of `options` (by any of their names), --help
// and --version when one is near.
std::string unknown_option(std::string_view typed, std::span<const Option* const> options);

// QCommandLineParser's own refusal, `parser_error` ("Missing value after '--duration'.",
// "Unexpected value after '--quiet'."), in the tools' one-line style: "--duration: needs a
// value, SECONDS", "--quiet: takes no value". A text it does not know is given as it is.
std::string parser_refusal(const QString& parser_error, std::span<const Option* const> options);

// A tool's command line once the parser has taken it. Each read names its option in a refusal,
// "--cameras: "0" is not a whole number from 1 to 1000", and leaves the value it reads into as
// it was when the option is not given.
class CommandLine {
public:
    explicit CommandLine(const QCommandLineParser& parser) : _parser(parser) {}

    bool is_set(const Option& option) const;
    std::string value(const Option& option) const;  // the last one given; empty if none
    std::vector<std::string> values(const Option& option) const;
    std::vector<std::string> positional() const;

    // "--rate: given more than once; it takes one value", for the first of `options` that
    // takes a value, is not repeatable and was given again; none such: empty.
    std::optional<std::string> repeated(std::span<const Option* const> options) const;

    // A whole number within the option's WholeRange, which the type holds.
    template <std::integral Whole>
    std::optional<std::string> read(const Option& option, Whole& into) const {
        std::uint64_t number = 0;
        if (auto refused = _read_whole(option, number)) {
            return refused;
        }
        if (is_set(option)) {
            into = static_cast<Whole>(number);
        }
        return std::nullopt;
    }

    // The same, kept only if the option is given.
    template <std::integral Whole>
    std::optional<std::string> read(const Option& option, std::optional<Whole>& into) const {
        Whole number{};
        if (auto refused = read(option, number)) {
            return refused;
        }
        if (is_set(option)) {
            into = number;
        }
        return std::nullopt;
    }

    // A number within the option's NumberRange.
    std::optional<std::string> read(const Option& option, double& into) const;

    // A value of the type `parse` makes: it gives a variant of the value and a reason.
    template <typename Value, typename Parse>
    std::optional<std::string> read(const Option& option, Value& into, Parse parse) const {
        if (!is_set(option)) {
            return std::nullopt;
        }
        auto parsed = parse(value(option));
        if (auto* reason = std::get_if<1>(&parsed)) {
            return refusal(option, *reason);
        }
        into = std::move(std::get<0>(parsed));
        return std::nullopt;
    }

    // "--NAME: reason".
    static std::string refusal(const Option& option, std::string_view reason);

private:
    std::optional<std::string> _read_whole(const Option& option, std::uint64_t& into) const;

    const QCommandLineParser& _parser;
};

}  // namespace tools
