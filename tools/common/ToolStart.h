#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tools {

// What every command-line tool does before its own work: name itself, answer --help and
// --version, and read its options or say in one line why it cannot.

inline constexpr int usage_exit_code = 2;

// Prints "<program>: <reason>" on stderr and gives the exit code for a bad command line.
inline int usage_error(const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 reason.c_str());
    return usage_exit_code;
}

// `CommandLine` defines the tool's options on a parser and reads them back as
// std::variant<Options, std::string>, the string being the reason they cannot be used.
// Gives the options, or nothing once usage_error() has said why.
template <typename CommandLine>
auto read_command_line(const QCoreApplication& app, const char* name, const char* description) {
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRACKGEN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.addHelpOption();
    parser.addVersionOption();
    const CommandLine command_line(parser);
    using Options = std::variant_alternative_t<0, decltype(command_line.read())>;

    std::optional<Options> options;
    if (!parser.parse(app.arguments())) {
        usage_error(parser.errorText().toStdString());
        return options;
    }
    parser.process(app);  // --help and --version print and exit here
    auto read = command_line.read();
    if (const auto* reason = std::get_if<std::string>(&read)) {
        usage_error(*reason);
        return options;
    }
    options = std::move(*std::get_if<Options>(&read));
    return options;
}

}  // namespace tools
