#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "common/Options.h"

// What every command-line tool does before its own work: name itself, answer --help and
// --version, and read its options or say in one line why it cannot.
namespace tools {

inline constexpr int usage_exit_code = 2;

// Prints "<program>: <reason>" on stderr and gives the exit code for a bad command line.
inline int usage_error(const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 reason.c_str());
    return usage_exit_code;
}

// Defines `options` on a parser, takes the command line, and gives what `read` makes of it,
// or nothing once usage_error() has said why it cannot be used. --help and --version print
// and exit here.
template <typename Options>
std::optional<Options> read_command_line(
    const QCoreApplication& app, const char* name, const char* description,
    std::span<const Option* const> options,
    std::variant<Options, std::string> (*read)(const CommandLine& command_line)) {
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRACKGEN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.addHelpOption();
    parser.addVersionOption();
    add_options(parser, options);

    if (!parser.parse(app.arguments())) {
        usage_error(parser.errorText().toStdString());
        return std::nullopt;
    }
    parser.process(app);
    auto read_options = read(CommandLine(parser));
    if (const auto* reason = std::get_if<std::string>(&read_options)) {
        usage_error(*reason);
        return std::nullopt;
    }
    return std::move(std::get<Options>(read_options));
}

}  // namespace tools
