#include "HtmlReport.h"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "PageFiles.h"

namespace tools::monitor::report {

namespace {

// A time to a tenth of a millisecond: finer than any chart shows.
Json time_number(double seconds) { return std::round(seconds * 1e4) / 1e4; }

// A float as the shortest decimal that reads back to it, not the long tail its double has.
Json float_number(float value) {
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
    return std::strtod(std::string(text, end).c_str(), nullptr);
}

// Each column's lowest and highest value as points in the order they came: [t, v, t, v, ...].
Json series_json(const MinMaxSeries& series) {
    Json points = Json::array();
    std::uint32_t most = 0;
    for (const MinMaxCell& cell : series.cells()) {
        if (cell.empty()) {
            continue;
        }
        most = std::max(most, cell.count);
        const bool low_first = cell.low_time <= cell.high_time;
        const float first_time = low_first ? cell.low_time : cell.high_time;
        const float first = low_first ? cell.low : cell.high;
        const float second_time = low_first ? cell.high_time : cell.low_time;
        const float second = low_first ? cell.high : cell.low;
        points.push_back(time_number(first_time));
        points.push_back(float_number(first));
        if (second_time != first_time || second != first) {
            points.push_back(time_number(second_time));
            points.push_back(float_number(second));
        }
    }
    // More than two values in a column: some are not drawn, and the chart says so.
    return Json{
        {"column_s", series.width()}, {"most_per_column", most}, {"points", std::move(points)}};
}

Json histogram_json(const IntervalHistogram& histogram) {
    Json bins = Json::array();
    for (const auto& [bin, count] : histogram.bins()) {
        bins.push_back(std::round(double(bin) * histogram.bin_ms() * 1e4) / 1e4);
        bins.push_back(count);
    }
    return Json{{"bin_ms", histogram.bin_ms()}, {"bins", std::move(bins)}};
}

// Each column with an event: its middle's time, then its count of each kind.
template <typename Columns, std::size_t kinds>
Json count_columns_json(const Columns& events, const std::array<std::string_view, kinds>& names) {
    Json columns = Json::array();
    for (std::size_t i = 0; i < events.cells().size(); ++i) {
        const auto& counts = events.cells()[i].counts;
        if (std::all_of(counts.begin(), counts.end(), [](std::uint64_t n) { return n == 0; })) {
            continue;
        }
        columns.push_back(time_number((double(i) + 0.5) * events.width()));
        for (const std::uint64_t count : counts) {
            columns.push_back(count);
        }
    }
    Json json_kinds = Json::array();
    for (const std::string_view kind : names) {
        json_kinds.push_back(kind);
    }
    return Json{{"column_s", events.width()},
                {"kinds", std::move(json_kinds)},
                {"columns", std::move(columns)}};
}

Json events_json(const SourceHistory::EventColumns& events) {
    return count_columns_json(events, SourceHistory::event_names);
}

// With --frame-rate, where in the frame each sample arrived over time and the frame events;
// null without.
Json frames_json(const SourceHistory& history) {
    if (!history.phases()) {
        return nullptr;
    }
    return Json{{"phases", series_json(*history.phases())},
                {"events", count_columns_json(history.frame_events(), FramePhase::event_names)}};
}

Json source_json(const SourceSection& section) {
    Json lanes = Json::object();
    for (std::size_t lane = 0; lane < SourceHistory::lane_count; ++lane) {
        if (const auto& series = section.history->lane(lane)) {
            lanes[std::string(SourceHistory::lane_name(lane))] = series_json(*series);
        }
    }
    return Json{{"title", section.title},
                {"figures", section.figures},
                {"lanes", std::move(lanes)},
                {"intervals", series_json(section.history->intervals())},
                {"histogram", histogram_json(section.history->histogram())},
                {"events", events_json(section.history->events())},
                {"frames", frames_json(*section.history)}};
}

// Each stream's latencies in milliseconds over the seconds since the first send, as
// `latency_series`: the path's own, from the send, as the verdict measures them. With the
// sender's delays, as `added_delay_series`, what it added on purpose to the datagrams it sent
// (send - due, from its truth file), over the same time, which then starts at the truth's
// first send.
// The charts' time 0: the truth's first send, or the first send of a datagram that arrived.
std::int64_t time_zero_ns(const std::vector<std::vector<Verdict::Latency>>& latencies,
                          const SenderDelays* delays) {
    std::int64_t first_sent_ns = INT64_MAX;
    if (delays && delays->first_sent_ns()) {
        first_sent_ns = *delays->first_sent_ns();
    }
    for (const auto& stream : latencies) {
        for (const Verdict::Latency& point : stream) {
            first_sent_ns = std::min(first_sent_ns, point.sent_ns);
        }
    }
    return first_sent_ns;
}

void add_latency_json(Json& verdict, const std::vector<std::vector<Verdict::Latency>>& latencies,
                      const SenderDelays* delays) {
    const std::int64_t first_sent_ns = time_zero_ns(latencies, delays);
    Json paths = Json::array();
    Json added = Json::array();
    for (std::size_t s = 0; s < latencies.size(); ++s) {
        MinMaxSeries path;
        for (const Verdict::Latency& point : latencies[s]) {
            const double seconds = double(point.sent_ns - first_sent_ns) / 1e9;
            path.at(seconds).add(seconds, double(point.latency_ns) / 1e6);
        }
        paths.push_back(series_json(path));
        added.push_back(series_json(delays ? delays->added_ms(s) : MinMaxSeries()));
    }
    verdict["latency_series"] = std::move(paths);
    verdict["added_delay_series"] = std::move(added);
}

// With value faults, each stream's touched channels over the seconds since the first send, as
// `value_fault_series`: per stream, per channel, the ideal values and those that arrived as
// sent, each in the columns of a MinMaxSeries, so that the page stays the same size however
// long the run.
void add_value_fault_json(Json& verdict, const ValueFaultFigures& figures,
                          std::int64_t first_sent_ns) {
    if (first_sent_ns == INT64_MAX) {  // nothing arrived: from the first sample's send
        for (std::size_t s = 0; s < figures.streams().size(); ++s) {
            for (const ValueFaultFigures::Trace& trace : figures.traces(s)) {
                for (const ValueFaultFigures::Point& point : trace.points) {
                    first_sent_ns = std::min(first_sent_ns, point.sent_ns);
                }
            }
        }
    }
    Json streams = Json::array();
    for (std::size_t s = 0; s < figures.streams().size(); ++s) {
        Json channels = Json::array();
        for (const ValueFaultFigures::Trace& trace : figures.traces(s)) {
            MinMaxSeries ideal;
            MinMaxSeries arrived;
            for (const ValueFaultFigures::Point& point : trace.points) {
                const double seconds = double(point.sent_ns - first_sent_ns) / 1e9;
                ideal.at(seconds).add(seconds, point.ideal);
                if (point.arrived) {
                    arrived.at(seconds).add(seconds, *point.arrived);
                }
            }
            channels.push_back({{"channel", core::channels[trace.channel].name},
                                {"ideal", series_json(ideal)},
                                {"arrived", series_json(arrived)}});
        }
        streams.push_back(std::move(channels));
    }
    verdict["value_fault_series"] = std::move(streams);
}

std::string html_escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::size_t size_of(std::span<const std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    return size;
}

void append(std::string& html, std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        html += piece;
    }
}

// '<' appears in the JSON data only within strings, where \u003c reads the same: as that, no
// "</script>" can end the data early.
constexpr std::string_view escaped_less_than = "\\u003c";

void append_script_safe(std::string& html, std::string_view data) {
    for (std::size_t from = 0;;) {
        const std::size_t less_than = data.find('<', from);
        html += data.substr(from, less_than - from);
        if (less_than == std::string_view::npos) {
            return;
        }
        html += escaped_less_than;
        from = less_than + 1;
    }
}

}  // namespace

Json report_data(const ReportContents& contents) {
    Json sources = Json::array();
    for (const SourceSection& section : contents.sources) {
        sources.push_back(source_json(section));
    }
    Json lanes = Json::array();
    for (std::size_t lane = 0; lane < SourceHistory::lane_count; ++lane) {
        lanes.push_back(SourceHistory::lane_name(lane));
    }
    Json data{{"type", "report"},
              {"heading", contents.heading},
              {"elapsed_s", time_number(contents.elapsed_seconds)},
              {"final", contents.final},
              {"lanes", std::move(lanes)},
              {"sources", std::move(sources)}};
    if (contents.verdict) {
        data["verdict"] = contents.verdict->json();
        data["verdict"]["type"] = "verdict";
        const std::vector<std::vector<Verdict::Latency>> latencies = contents.verdict->latencies();
        add_latency_json(data["verdict"], latencies, contents.sender_delays);
        if (const auto value_faults = contents.verdict->value_faults()) {
            add_value_fault_json(data["verdict"], *value_faults,
                                 time_zero_ns(latencies, contents.sender_delays));
        }
    }
    return data;
}

std::string html_report(const ReportContents& contents) {
    const std::string data = json_line(report_data(contents));
    const std::string title = html_escaped(contents.heading);
    // The whole page at once: Chart.js alone is some hundreds of kilobytes, which appending
    // would copy over and over as the string grows. The page's own markup is under 1 KiB.
    constexpr std::size_t markup = 1024;
    const auto less_thans = std::size_t(std::count(data.begin(), data.end(), '<'));
    std::string html;
    html.reserve(markup + title.size() + size_of(report_css) + size_of(chart_js) +
                 size_of(report_js) + data.size() + less_thans * (escaped_less_than.size() - 1));
    html +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        // Nothing from the network: the report must open the same anywhere, offline too.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>tracking-data-monitor: ";
    html += title;
    html += "</title>\n<style>\n";
    append(html, report_css);
    html += "</style>\n</head>\n<body>\n<main id=\"report\"></main>\n<script>\n";
    append(html, chart_js);
    html += "\n</script>\n<script type=\"application/json\" id=\"report-data\">";
    append_script_safe(html, data);
    html += "</script>\n<script>\n";
    append(html, report_js);
    html += "\n</script>\n</body>\n</html>\n";
    return html;
}

std::optional<std::string> write_html_report(const std::string& path,
                                             const ReportContents& contents) {
    const std::string html = html_report(contents);
    // A path that is no regular file (a pipe, /dev/stdout) is written in place: the rename
    // below would put a plain file where the pipe or the device was.
    if (struct stat status{}; ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        std::ofstream out(path, std::ios::binary);
        if (!out || !out.write(html.data(), std::streamsize(html.size())) || !out.flush()) {
            return "cannot write " + path + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    // Else through a temporary beside it, renamed over it once whole, so that a browser that
    // reloads the page during a run never reads half of it.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(html.data(), std::streamsize(html.size())) || !out.flush()) {
            std::remove(temporary.c_str());
            return "cannot write " + temporary + ": " + std::strerror(errno);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace tools::monitor::report
