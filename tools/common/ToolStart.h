#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "common/ExitCodes.h"
#include "common/HelpText.h"
#include "common/Options.h"

// What every command-line tool does before its own work: name itself, answer --help and
// --version, and read its options or say in one line why it cannot: an unknown option with
// the nearest known one, a value given twice to an option that takes one, or whatever the
// tool's own reading refuses.
namespace tools {

inline constexpr int usage_exit_code = exit_code::usage;

// Prints "<program>: <reason>" on stderr and gives the exit code for a bad command line.
inline int usage_error(const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 reason.c_str());
    return usage_exit_code;
}

// A tool's main: its `run`, or where the system has no socket, timer or thread to give
// (std::system_error) or no memory, one line saying so and the exit code of a run that could
// not start, where the exception would end the program with an abort.
inline int run_tool(const char* name, int (*run)(int, char**), int argc, char** argv) noexcept {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return usage_exit_code;
    }
}

// Prints help_text() and exits with 0, as QCommandLineParser does with its own help.
[[noreturn]] inline void show_help(const ToolHelp& help, std::span<const Option* const> options,
                                   bool all) {
    const std::string text =
        help_text(QCoreApplication::applicationName().toStdString(), help, options, all);
    std::fputs(text.c_str(), stdout);
    std::exit(EXIT_SUCCESS);
}

// Defines `options` on a parser, takes the command line, and gives what `read` makes of it,
// or nothing once usage_error() has said why it cannot be used. --help, --help-all (`help`)
// and --version print and exit here, and so does --list-options, hidden from help, which prints
// option_listing() of all the parser's options for the build to make the shell completion from.
template <typename Options>
std::optional<Options> read_command_line(
    const QCoreApplication& app, const char* name, const ToolHelp& help,
    std::span<const Option* const> options,
    std::variant<Options, std::string> (*read)(const CommandLine& command_line)) {
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRACKGEN_VERSION));
    QCommandLineParser parser;
    const QCommandLineOption help_option = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    add_options(parser, options);
    QCommandLineOption list_options(QStringLiteral("list-options"));
    list_options.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(list_options);

    if (!parser.parse(app.arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        usage_error(unknown.isEmpty() ? parser_refusal(parser.errorText(), options)
                                      : unknown_option(unknown.front().toStdString(), options));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        show_help(help, options, true);
    }
    if (parser.isSet(help_option)) {
        show_help(help, options, false);
    }
    if (parser.isSet(list_options)) {
        std::string listing;
        // addHelpOption() adds --help-all beside the option it gives back.
        for (const QString& name :
             help_option.names() + QStringList{QStringLiteral("help-all")} + version.names()) {
            listing += (name.size() == 1 ? "-" : "--") + name.toStdString() + "\t\t\n";
        }
        std::fputs((listing + option_listing(options)).c_str(), stdout);
        std::exit(EXIT_SUCCESS);
    }
    parser.process(app);
    if (auto repeated = CommandLine(parser).repeated(options)) {
        usage_error(*repeated);
        return std::nullopt;
    }
    auto read_options = read(CommandLine(parser));
    if (const auto* reason = std::get_if<std::string>(&read_options)) {
        usage_error(*reason);
        return std::nullopt;
    }
    return std::move(std::get<Options>(read_options));
}

}  // namespace tools
