#include "RelayStatus.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Relay.h"
#include "send/StatusTable.h"

namespace tools::relay {

namespace {

constexpr int refresh_ms = 200;

// The terminal's columns and lines, 80 × 24 where it does not say.
winsize terminal_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        size = {};
    }
    if (size.ws_col < 2) {
        size.ws_col = 80;
    }
    if (size.ws_row < 2) {
        size.ws_row = 24;
    }
    return size;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    return text;
}

}  // namespace

std::vector<std::string> status_table(double elapsed_seconds, const Relay& relay,
                                      std::size_t columns, std::size_t lines) {
    char elapsed[48];
    std::snprintf(elapsed, sizeof elapsed, "elapsed %.1f s", elapsed_seconds);
    std::vector<std::string> rows;
    const auto& streams = relay.inputs().streams();
    const auto& counts = relay.forwarder().counts();
    std::size_t source_width = std::string_view("source").size();
    std::size_t destination_width = std::string_view("destination").size();
    for (std::size_t s = 0; s < streams.size(); ++s) {
        source_width =
            std::max(source_width, streams[s].sender.size() + 1 + streams[s].identity.size());
        for (std::size_t d = 0; d < counts[s].size(); ++d) {
            destination_width =
                std::max(destination_width, relay.forwarder().destination_name(d).size());
        }
    }
    const auto row = [&](std::string source, std::string destination,
                         const std::vector<std::string>& numbers) {
        source.resize(source_width, ' ');
        destination.resize(destination_width, ' ');
        std::string text = source + "  " + destination;
        for (const std::string& number : numbers) {
            text += "  " + padded(number, 9);
        }
        return text;
    };
    rows.push_back(row("source", "destination", {"received", "forwarded", "malformed", "dropped"}));
    for (std::size_t s = 0; s < streams.size(); ++s) {
        const InputSources::Stream& stream = streams[s];
        const std::string source =
            stream.identity.empty() ? stream.sender : stream.sender + " " + stream.identity;
        for (std::size_t d = 0; d < counts[s].size(); ++d) {
            const Forwarder::Counts& sent = counts[s][d];
            rows.push_back(row(source, relay.forwarder().destination_name(d),
                               {std::to_string(stream.received), std::to_string(sent.forwarded),
                                std::to_string(stream.malformed), std::to_string(sent.dropped)}));
        }
    }
    std::vector<std::string> table{elapsed};
    const std::size_t room = lines > 2 ? lines - 2 : 0;  // the elapsed line and the cursor's
    if (rows.size() > room && room > 0) {
        const std::size_t left_out = rows.size() - (room - 1);
        rows.resize(room - 1);
        rows.push_back("... and " + std::to_string(left_out) + " more rows");
    }
    table.insert(table.end(), rows.begin(), rows.end());
    for (std::string& text : table) {
        if (columns > 0 && text.size() > columns - 1) {
            text.resize(columns - 1);
        }
    }
    return table;
}

RelayStatus::RelayStatus(const Relay& relay, QObject* parent) : QObject(parent), _relay(relay) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, &RelayStatus::_show);
    _timer.start(refresh_ms);
}

void RelayStatus::finish() {
    _timer.stop();
    _show();
}

void RelayStatus::_show() {
    const winsize size = terminal_size();
    const std::vector<std::string> table =
        status_table(double(_clock.elapsed()) / 1000.0, _relay, size.ws_col, size.ws_row);
    const std::string text = send::redraw_text(_lines_shown, table);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    _lines_shown = table.size();
}

}  // namespace tools::relay
