/*
 * Turns option declarations into parser entries, help, a completion listing and refusals, and
 * reads the parsed values back. add_options registers every name of an option; once the parser has
 * run, CommandLine looks values up by the long name alone. Help, refusals and the checks in the
 * reads all take their bounds from the same `range`, so they agree. In the reads an empty result
 * means there is nothing to refuse, not that the option was given.
 */
#include "common/Options.h"

#include <QCommandLineOption>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#include "common/NearestName.h"
#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace tools {

namespace {

// The length is passed along because a string_view need not end in a null.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

}  // namespace

std::string help_number(double value) {
    char text[32];
    // Six significant digits at most, so 0.5 stays "0.5" but 1000000 becomes "1e+06". The longest
    // such text is well within 32 bytes.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

namespace {

// "from 0 to 100" or "above 0 and at most 1000", as help and refusals say it.
std::string bounds_text(const NumberRange& range) {
    return range.above_included
               ? "from " + help_number(range.above) + " to " + help_number(range.at_most)
               : "above " + help_number(range.above) + " and at most " + help_number(range.at_most);
}

}  // namespace

// An option without a range gives an empty text. The reads that put this in a refusal have already
// fetched the range with std::get, so they never see that case.
std::string Option::range_text() const {
    if (const auto* whole = std::get_if<WholeRange>(&range)) {
        return "a " + std::string(whole->noun) + " from " + std::to_string(whole->lowest) + " to " +
               std::to_string(whole->highest);
    }
    if (const auto* number = std::get_if<NumberRange>(&range)) {
        return "a number " + bounds_text(*number);
    }
    return {};
}

std::vector<std::string> Option::all_names() const {
    std::vector<std::string> names{std::string(name)};
    if (short_name != 0) {
        // The arguments are a count and a character: this makes a string of one letter.
        names.emplace_back(1, short_name);
    }
    for (const std::string_view older : older_names) {
        if (!older.empty()) {
            names.emplace_back(older);
        }
    }
    return names;
}

// Builds the help in a fixed order: the help itself, the names from the table, the range, the
// units, the older names. Each part brings its own leading space and full stop, so any of them can
// be left out.
std::string Option::help_text() const {
    std::string text(help);
    if (names != nullptr) {
        text += " " + names();
    }
    if (const auto* whole = std::get_if<WholeRange>(&range)) {
        text += " " + std::string(value) + " is " + std::to_string(whole->lowest) + " to " +
                std::to_string(whole->highest) + ".";
    } else if (const auto* number = std::get_if<NumberRange>(&range)) {
        text += " " + std::string(value) + " is " + bounds_text(*number) + ".";
    }
    if (quantity != core::Quantity::plain) {
        text += " " + std::string(value) + " may be written " +
                std::string(core::quantity_examples(quantity)) + ".";
    }
    const char* older_separator = " Older name: --";
    // Older names must fill the array from the front: the second slot chooses the plural, and the
    // first decides whether the closing full stop is added.
    if (!older_names[1].empty()) {
        older_separator = " Older names: --";
    }
    for (const std::string_view older : older_names) {
        if (!older.empty()) {
            text += older_separator + std::string(older);
            // Only the first name follows the label; later ones follow a comma, as in "Older
            // names: --a, --b."
            older_separator = ", --";
        }
    }
    if (!older_names[0].empty()) {
        text += ".";
    }
    return text;
}

void add_options(QCommandLineParser& parser, std::span<const Option* const> options) {
    for (const Option* option : options) {
        QStringList names;
        for (const std::string& name : option->all_names()) {
            names << qt(name);
        }
        // Without a value name QCommandLineOption is a flag; the value name is what makes the
        // parser expect a value.
        if (option->value.empty()) {
            parser.addOption(QCommandLineOption(names, qt(option->help_text())));
        } else {
            parser.addOption(QCommandLineOption(names, qt(option->help_text()), qt(option->value)));
        }
    }
}

std::string option_listing(std::span<const Option* const> options) {
    std::string listing;
    for (const Option* option : options) {
        std::string choices;
        if (option->choices != nullptr) {
            const char* separator = "";
            for (const std::string& choice : option->choices()) {
                choices += separator + choice;
                separator = " ";
            }
        }
        // Each name gets its own line, short and older ones included, with the same value form and
        // choices repeated. The tabs are written even when a field is empty, so there are three
        // fields on every line.
        for (const std::string& name : option->all_names()) {
            listing += name.size() == 1 ? "-" : "--";
            listing += name;
            listing += '\t';
            listing += option->value;
            listing += '\t';
            listing += choices;
            listing += '\n';
        }
    }
    return listing;
}

std::string unknown_option(std::string_view typed, std::span<const Option* const> options) {
    // These two are not taken from `options`, so they are added by hand to be suggested as well.
    std::vector<std::string> names{"help", "version"};
    for (const Option* option : options) {
        for (const std::string& name : option->all_names()) {
            // One-letter names are left out, since the suggestion below is written with two
            // dashes.
            if (name.size() > 1) {
                names.push_back(name);
            }
        }
    }
    // These views point into `names`, which must stay unchanged until the suggestion has been
    // copied into the refusal.
    const std::vector<std::string_view> known(names.begin(), names.end());
    std::string refusal =
        (typed.size() == 1 ? "-" : "--") + core::escaped_text(typed) + ": unknown option";
    if (const auto nearest = nearest_name(typed, known)) {
        refusal += "; did you mean --" + std::string(*nearest) + "?";
    }
    return refusal;
}

std::string parser_refusal(const QString& parser_error, std::span<const Option* const> options) {
    // QCommandLineParser's two refusals of a value, as its English text has them.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(-+)(.+)'\\.$"));
    static const QRegularExpression unexpected(
        QStringLiteral("^Unexpected value after '(-+)(.+)'\\.$"));
    if (const QRegularExpressionMatch match = missing.match(parser_error); match.hasMatch()) {
        // The first capture is the dashes as typed and the second the name, so "-w" is reported as
        // "-w", not as its long name.
        const std::string name = match.captured(2).toStdString();
        std::string refusal = match.captured(1).toStdString() + name + ": needs a value";
        for (const Option* option : options) {
            const std::vector<std::string> names = option->all_names();
            // Comparing with all the names lets a short or older one find the form of its value
            // too.
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                refusal += ", " + std::string(option->value);
            }
        }
        return refusal;
    }
    if (const QRegularExpressionMatch match = unexpected.match(parser_error); match.hasMatch()) {
        return (match.captured(1) + match.captured(2)).toStdString() + ": takes no value";
    }
    return parser_error.toStdString();
}

// The long name is enough: the parser treats the names of one option as aliases, so -w also counts
// as --write.
bool CommandLine::is_set(const Option& option) const { return _parser.isSet(qt(option.name)); }

std::string CommandLine::value(const Option& option) const {
    return _parser.value(qt(option.name)).toStdString();
}

std::vector<std::string> CommandLine::values(const Option& option) const {
    std::vector<std::string> values;
    for (const QString& value : _parser.values(qt(option.name))) {
        values.push_back(value.toStdString());
    }
    return values;
}

std::vector<std::string> CommandLine::positional() const {
    std::vector<std::string> arguments;
    for (const QString& argument : _parser.positionalArguments()) {
        arguments.push_back(argument.toStdString());
    }
    return arguments;
}

std::optional<std::string> CommandLine::repeated(std::span<const Option* const> options) const {
    for (const Option* option : options) {
        // Values given under different names of one option add up, so --write a -w b counts as
        // two. Flags are passed over, as they carry no values.
        if (!option->repeatable && !option->value.empty() && values(*option).size() > 1) {
            return refusal(*option, "given more than once; it takes one value");
        }
    }
    return std::nullopt;
}

std::string CommandLine::refusal(const Option& option, std::string_view reason) {
    return "--" + std::string(option.name) + ": " + std::string(reason);
}

// Leaves `into` alone when the option is absent or refused. A given option must hold a WholeRange,
// or std::get throws. The caller narrows the result to its own type, so the range has to fit that
// type.
std::optional<std::string> CommandLine::_read_whole(const Option& option,
                                                    std::uint64_t& into) const {
    if (!is_set(option)) {
        return std::nullopt;
    }
    const auto& range = std::get<WholeRange>(option.range);
    const std::string text = value(option);
    const std::optional<std::uint64_t> number =
        core::whole_number(text, range.lowest, range.highest);
    if (!number) {
        return refusal(option, core::quoted(text) + " is not " + option.range_text());
    }
    into = *number;
    return std::nullopt;
}

std::optional<std::string> CommandLine::read(const Option& option, double& into) const {
    if (!is_set(option)) {
        return std::nullopt;
    }
    const auto& range = std::get<NumberRange>(option.range);
    const std::string text = value(option);
    const std::optional<double> number = core::parse_quantity(text, option.quantity);
    // The test for a number comes first, as the comparisons dereference it. With bounds 0 and
    // 1000, "0" passes only if `above_included` is set, while "1000" passes either way. A NaN
    // fails the comparisons and is refused.
    const bool in_range = number &&
                          (range.above_included ? *number >= range.above : *number > range.above) &&
                          *number <= range.at_most;
    if (!in_range) {
        return refusal(option, core::quoted(text) + " is not " + option.range_text());
    }
    into = *number;
    return std::nullopt;
}

}  // namespace tools
