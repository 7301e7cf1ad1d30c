#include "common/Options.h"

#include <QCommandLineOption>

#include <cstdio>

#include "common/NearestName.h"
#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace tools {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

}  // namespace

std::string help_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Option::range_text() const {
    if (const auto* whole = std::get_if<WholeRange>(&range)) {
        return "a " + std::string(whole->noun) + " from " + std::to_string(whole->lowest) + " to " +
               std::to_string(whole->highest);
    }
    if (const auto* number = std::get_if<NumberRange>(&range)) {
        return "a number above " + help_number(number->above) + " and at most " +
               help_number(number->at_most);
    }
    return {};
}

std::string Option::help_text() const {
    std::string text(help);
    if (names != nullptr) {
        text += " " + names();
    }
    if (const auto* whole = std::get_if<WholeRange>(&range)) {
        text += " " + std::string(value) + " is " + std::to_string(whole->lowest) + " to " +
                std::to_string(whole->highest) + ".";
    } else if (const auto* number = std::get_if<NumberRange>(&range)) {
        text += " " + std::string(value) + " is above " + help_number(number->above) +
                " and at most " + help_number(number->at_most) + ".";
    }
    return text;
}

void add_options(QCommandLineParser& parser, std::span<const Option* const> options) {
    for (const Option* option : options) {
        if (option->value.empty()) {
            parser.addOption(QCommandLineOption(qt(option->name), qt(option->help_text())));
        } else {
            parser.addOption(
                QCommandLineOption(qt(option->name), qt(option->help_text()), qt(option->value)));
        }
    }
}

std::string option_listing(std::span<const Option* const> options) {
    std::string listing;
    for (const Option* option : options) {
        listing += "--" + std::string(option->name) + "\t" + std::string(option->value) + "\t";
        if (option->choices != nullptr) {
            const char* separator = "";
            for (const std::string& choice : option->choices()) {
                listing += separator + choice;
                separator = " ";
            }
        }
        listing += "\n";
    }
    return listing;
}

std::string unknown_option(std::string_view typed, std::span<const Option* const> options) {
    std::vector<std::string_view> known{"help", "version"};
    for (const Option* option : options) {
        known.push_back(option->name);
    }
    std::string refusal =
        (typed.size() == 1 ? "-" : "--") + core::escaped_text(typed) + ": unknown option";
    if (const auto nearest = nearest_name(typed, known)) {
        refusal += "; did you mean --" + std::string(*nearest) + "?";
    }
    return refusal;
}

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
        if (!option->repeatable && !option->value.empty() && values(*option).size() > 1) {
            return refusal(*option, "given more than once; it takes one value");
        }
    }
    return std::nullopt;
}

std::string CommandLine::refusal(const Option& option, std::string_view reason) {
    return "--" + std::string(option.name) + ": " + std::string(reason);
}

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
    const std::optional<double> number = core::parse_number(text);
    if (!number || *number <= range.above || *number > range.at_most) {
        return refusal(option, core::quoted(text) + " is not " + option.range_text());
    }
    into = *number;
    return std::nullopt;
}

}  // namespace tools
