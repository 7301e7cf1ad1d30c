#include "Monitor.h"

#include <cstdio>

#include "common/ElapsedText.h"

namespace {

constexpr int report_interval_ms = 1000;

// Cursor home, then clear the screen below it.
constexpr const char* redraw = "\x1b[H\x1b[J";

}  // namespace

Monitor::Monitor(Output output, std::optional<wire::Format> forced, QObject* parent)
    : QObject(parent), _output(output), _forced(forced) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, &Monitor::_report);
    _timer.start(report_interval_ms);
}

std::optional<std::string> Monitor::listen(const Endpoint& endpoint, in_addr interface) {
    auto opened = UdpListener::open(
        endpoint,
        [this](const std::string& listen, std::string_view bytes, const std::string& source,
               double time) { _on_datagram(listen, bytes, source, time); },
        interface);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    _listeners.push_back(std::move(std::get<std::unique_ptr<UdpListener>>(opened)));
    return std::nullopt;
}

void Monitor::finish() {
    _timer.stop();
    for (auto& listener : _listeners) {
        listener->drain();
    }
    _report();
}

bool Monitor::any_malformed() const {
    for (const auto& [key, stats] : _sources) {
        if (stats.any_malformed()) {
            return true;
        }
    }
    return false;
}

void Monitor::_on_datagram(const std::string& listen, std::string_view bytes,
                           const std::string& source, double time) {
    auto reader = _readers.try_emplace({listen, source}, _forced).first;
    for (const DatagramReader::Read& read : reader->second.read(bytes)) {
        const auto* observation = std::get_if<wire::Observation>(&read.decoded);
        const SourceKey key{listen, source, std::string(wire::format_name(read.format)),
                            observation ? observation->identity : std::string()};
        _sources[key].add(read.decoded, time);
    }
}

void Monitor::_report() {
    const double elapsed = double(_clock.nsecsElapsed()) / 1e9;
    const double now = UdpListener::clock_seconds();

    std::string text;
    if (_output == Output::terminal_table) {
        text += redraw;
    }
    if (_output != Output::json) {
        text += _table_header();
    }
    for (auto& [key, stats] : _sources) {
        const SourceReport report = stats.report(now);
        text += _output == Output::json ? json_report(elapsed, key, report) + "\n"
                                        : table_block(key, report);
    }
    if (_output == Output::plain_table) {
        text += "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string Monitor::_table_header() const {
    std::string header = "tracking-data-monitor  " + elapsed_text(_clock) + " s  listening on";
    for (const auto& listener : _listeners) {
        header += " " + listener->name();
    }
    header += "\n";
    if (_sources.empty()) {
        header += "  no datagrams yet\n";
    }
    return header;
}
