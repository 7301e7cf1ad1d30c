#include "Monitor.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "NominalRates.h"
#include "common/ElapsedText.h"
#include "common/Json.h"
#include "core/Clock.h"
#include "core/TaiOffset.h"
#include "report/HtmlReport.h"

namespace tools::monitor {

namespace {

constexpr int report_interval_ms = 1000;

// Cursor home, then clear the screen below it.
constexpr const char* redraw = "\x1b[H\x1b[J";

// A first datagram this near the truth's first send time is on the truth's own clock.
constexpr std::int64_t same_clock_ns = 3600'000'000'000;
// How late after its due time a datagram of a live run counts as delayed: room for the
// sender's own lateness, so that only the delays it made are counted.
constexpr std::int64_t live_lateness_ns = 2'000'000;

void write_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// TAI − UTC as this machine knows it, to tell what a source's timestamp offset means; none
// where it does not, which only leaves that unsaid.
std::optional<std::int64_t> known_tai_minus_utc() {
    const auto offset = current_tai_offset();
    if (const auto* known = std::get_if<TaiOffset>(&offset)) {
        return known->seconds;
    }
    return std::nullopt;
}

}  // namespace

Monitor::Monitor(Output output, std::optional<wire::Format> forced,
                 std::optional<wire::opentrackio::ProtocolVersion> version, QObject* parent)
    : QObject(parent),
      _output(output),
      _forced(forced),
      _version(version),
      _tai_minus_utc(known_tai_minus_utc()) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, [this] { _report(); });
    _timer.start(report_interval_ms);
    _next_report_ms = report_interval_ms;
}

std::optional<std::string> Monitor::listen(net::Endpoint endpoint, std::uint32_t interface) {
    auto opened = UdpListener::open(
        endpoint, [this](const UdpListener::Arrival& arrival) { _on_datagram(arrival); },
        interface);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    _listeners.push_back(std::move(std::get<std::unique_ptr<UdpListener>>(opened)));
    return std::nullopt;
}

std::optional<std::string> Monitor::record(const std::string& path) {
    auto started = Recording::start(path);
    if (auto* error = std::get_if<std::string>(&started)) {
        return "--record: " + *error;
    }
    _recording.emplace(std::move(std::get<Recording>(started)));
    return std::nullopt;
}

std::optional<std::string> Monitor::read_capture(capture::PcapReader& reader,
                                                 std::optional<std::uint16_t> port,
                                                 const std::string& name) {
    _capture_name = name;
    report_only_at_finish();
    for (;;) {
        capture::ReadResult next = reader.next();
        if (const auto* error = std::get_if<capture::CaptureError>(&next)) {
            return error->reason;
        }
        const auto* datagram = std::get_if<capture::Datagram>(&next);
        if (datagram == nullptr) {
            return std::nullopt;
        }
        if (port && datagram->destination.port != *port) {
            continue;
        }
        _first_capture_ns =
            std::min(_first_capture_ns.value_or(datagram->time_ns), datagram->time_ns);
        _last_capture_ns =
            std::max(_last_capture_ns.value_or(datagram->time_ns), datagram->time_ns);
        _on_datagram({datagram->destination, datagram->source, datagram->destination,
                      datagram->time_ns, datagram->payload});
    }
}

void Monitor::judge(TruthTable truth) { _truth.emplace(std::move(truth)); }

void Monitor::expect(std::optional<Rate> rate, std::optional<wire::Format> format) {
    _expected_rate = rate;
    _expected_format = format;
}

std::optional<std::string> Monitor::_unexpected(const SourceKey& key,
                                                const SourceReport& report) const {
    if (key.others || report.samples_total == 0) {
        return std::nullopt;
    }
    if (_expected_format && key.format != _expected_format) {
        return key.format_text() + ", not " + std::string(wire::format_name(*_expected_format));
    }
    if (_expected_rate &&
        (!report.rate ||
         std::fabs(drift_ppm(report.rate->measured_hz, *_expected_rate)) > nominal_tolerance_ppm)) {
        return rate_line(report.rate) + ", not " + _expected_rate->text();
    }
    return std::nullopt;
}

void Monitor::_judge(const UdpListener::Arrival& arrival,
                     const wire::DatagramReader::Result& result) {
    if (_truth) {
        const std::int64_t first_sent_ns =
            _truth->rows().empty() ? arrival.time_ns : _truth->rows().front().sent_ns;
        const bool same_clock = std::llabs(arrival.time_ns - first_sent_ns) < same_clock_ns;
        _to_truth_clock_ns = same_clock ? 0 : monotonic_ns() - realtime_ns();
        _verdict.emplace(std::move(*_truth), same_clock ? 0 : live_lateness_ns);
        _truth.reset();
    }
    _verdict->observe(arrival.destination, arrival.bytes, arrival.time_ns + _to_truth_clock_ns,
                      result);
}

void Monitor::judge_capture(TruthTable truth, capture::PcapReader& capture) {
    _truth.emplace(std::move(truth));
    // Readers of their own: the live ones have put their segments together already.
    std::map<std::pair<net::Endpoint, net::Endpoint>, wire::DatagramReader> readers;
    for (capture::ReadResult next = capture.next();
         const auto* datagram = std::get_if<capture::Datagram>(&next); next = capture.next()) {
        wire::DatagramReader& reader =
            readers.try_emplace({datagram->destination, datagram->source}, _forced, _version)
                .first->second;
        _judge({datagram->destination, datagram->source, datagram->destination, datagram->time_ns,
                datagram->payload},
               reader.read(datagram->payload));
    }
    _write_verdict();
}

void Monitor::_write_verdict() {
    if (_truth) {
        _verdict.emplace(std::move(*_truth), 0);  // nothing arrived: all of it was lost
        _truth.reset();
    }
    write_out(_output == Output::json
                  ? tools::json_line(tools::Json{{"verdict", _verdict->json()}}) + "\n"
                  : _verdict->text());
}

void Monitor::finish() {
    _timer.stop();
    _html_timer.stop();
    for (auto& listener : _listeners) {
        listener->drain();
    }
    for (auto& [key, reader] : _readers) {
        _flush_waiting(key, reader, wire::Format::opentrackio);
    }
    _report(true);
    if (_html_path) {
        for (auto& [key, row] : _sources) {
            // What was still missing when the streams ended is lost: at their end.
            const SourceStats::EventCounts counts = row.stats.event_counts();
            row.history->count_events(
                {counts.lost, counts.reordered, counts.duplicated, counts.malformed},
                _latest_seconds);
        }
    }
    if (_truth || _verdict) {
        _write_verdict();
    }
    if (_recording) {
        _recording_failed = !_recording->finish();
    }
}

void Monitor::report_only_at_finish() {
    _only_at_finish = true;
    _timer.stop();
}

bool Monitor::any_malformed() const {
    for (const auto& [key, row] : _sources) {
        if (row.stats.any_malformed()) {
            return true;
        }
    }
    return false;
}

void Monitor::_on_datagram(const UdpListener::Arrival& arrival) {
    if (_recording) {
        _recording->add(
            {arrival.time_ns, arrival.source, arrival.destination, std::string(arrival.bytes)});
    }
    const double time = double(arrival.time_ns) / 1e9;
    if (_html_path) {
        _first_arrival_ns = _first_arrival_ns.value_or(arrival.time_ns);
        _latest_seconds = double(arrival.time_ns - *_first_arrival_ns) / 1e9;
    }
    SourceReader& reader = _reader(arrival.listen, arrival.source);
    const wire::DatagramReader::Result result = reader.reader.read(arrival.bytes);
    if (_truth || _verdict) {
        _judge(arrival, result);
    }
    SourceStats* own = nullptr;
    for (const wire::DatagramReader::Read& read : result.reads) {
        const auto* observation = std::get_if<wire::Observation>(&read.decoded);
        const SourceKey key{arrival.listen, false, arrival.source, read.format,
                            observation ? observation->identity : wire::Identity{}};
        Row& row = _row(key);
        row.stats.add(read.decoded, time);
        if (_html_path) {
            _keep_history(row, read.decoded, _latest_seconds);
        }
        own = &row.stats;
        if (observation && observation->kind == wire::Observation::Kind::sample) {
            reader.row = key;
        }
    }
    if (reader.row) {
        _flush_waiting({arrival.listen, arrival.source}, reader, result.format);
    }
    if (result.has_own && own != nullptr) {
        own->count_datagram(result.kind, result.reason);
        own->count_incomplete(result.incomplete_samples);
    } else if (reader.row) {
        // A segment of a sample still to come together counts in its source's row.
        SourceStats& row = _row(*reader.row).stats;
        row.count_datagram(result.kind, result.reason);
        row.count_incomplete(result.incomplete_samples);
    } else {
        ++reader.waiting_segments;
        reader.waiting_incomplete += result.incomplete_samples;
    }
    // Under a flood the sockets are never quiet, and the event loop may not come to the
    // timer: the datagrams themselves then bring the report when it is due.
    if (!_only_at_finish && _clock.elapsed() >= _next_report_ms) {
        _report();
    }
}

void Monitor::_flush_waiting(std::pair<net::Endpoint, net::Endpoint> key, SourceReader& reader,
                             wire::Format format) {
    if (reader.waiting_segments == 0 && reader.waiting_incomplete == 0) {
        return;
    }
    SourceStats& row =
        _row(reader.row.value_or(SourceKey{key.first, false, key.second, format, {}})).stats;
    row.count_datagram(wire::DatagramReader::Kind::segment, {}, reader.waiting_segments);
    row.count_incomplete(reader.waiting_incomplete);
    reader.waiting_segments = 0;
    reader.waiting_incomplete = 0;
}

Monitor::Row& Monitor::_row(const SourceKey& key) {
    auto found = _sources.find(key);
    if (found == _sources.end()) {
        const SourceKey row =
            _sources.size() < max_rows ? key : SourceKey{key.listen, true, {}, std::nullopt, {}};
        found = _sources.find(row);
        if (found == _sources.end()) {
            found =
                _sources
                    .try_emplace(
                        row, Row{SourceStats(row.format ? wire::sequence_modulus(*row.format) : 0,
                                             _tai_minus_utc),
                                 std::nullopt, std::nullopt})
                    .first;
        }
    }
    if (_html_path && !found->second.history) {
        found->second.history.emplace();
    }
    return found->second;
}

void Monitor::_keep_history(Row& row, const wire::Decoded& decoded, double seconds) {
    const auto* observation = std::get_if<wire::Observation>(&decoded);
    if (observation && observation->kind == wire::Observation::Kind::sample) {
        row.history->add_sample(*observation, seconds);
    }
    const SourceStats::EventCounts counts = row.stats.event_counts();
    row.history->count_events({counts.lost, counts.reordered, counts.duplicated, counts.malformed},
                              seconds);
}

std::optional<std::string> Monitor::keep_html_report(std::string path,
                                                     std::optional<double> every) {
    _html_path = std::move(path);
    if (auto error = write_html_report()) {
        return error;
    }
    if (every) {
        connect(&_html_timer, &QTimer::timeout, this, [this] {
            if (const auto error = write_html_report(); error && !_html_failed) {
                std::fprintf(stderr, "tracking-data-monitor: --report: %s\n", error->c_str());
                _html_failed = true;
            }
        });
        _html_timer.start(int(std::lround(*every * 1000.0)));
    }
    return std::nullopt;
}

std::optional<std::string> Monitor::write_html_report() {
    const auto [elapsed, now] = _times();
    report::ReportContents contents;
    contents.heading = _source_heading();
    contents.final = _final_elapsed.has_value();
    contents.elapsed_seconds = _final_elapsed.value_or(elapsed);
    for (auto& [key, row] : _sources) {
        if (!row.history) {
            row.history.emplace();  // a row of segments only, with no sample read yet
        }
        const SourceReport report = contents.final ? *row.final_report : row.stats.report(now);
        contents.sources.push_back(
            {key.title(), report_json(contents.elapsed_seconds, key, report), &*row.history});
    }
    contents.verdict = _verdict ? &*_verdict : nullptr;
    return report::write_html_report(*_html_path, contents);
}

Monitor::SourceReader& Monitor::_reader(net::Endpoint listen, net::Endpoint source) {
    ++_datagrams;
    auto found = _readers.find({listen, source});
    if (found == _readers.end()) {
        if (_readers.size() >= max_readers) {
            const auto oldest = std::min_element(_readers.begin(), _readers.end(),
                                                 [](const auto& a, const auto& b) {
                                                     return a.second.last_used < b.second.last_used;
                                                 });
            _flush_waiting(oldest->first, oldest->second, wire::Format::opentrackio);
            _readers.erase(oldest);
        }
        found =
            _readers
                .try_emplace({listen, source}, SourceReader{wire::DatagramReader(_forced, _version),
                                                            0, std::nullopt, 0, 0})
                .first;
    }
    found->second.last_used = _datagrams;
    return found->second;
}

std::pair<double, double> Monitor::_times() const {
    if (_last_capture_ns) {
        return {double(*_last_capture_ns - *_first_capture_ns) / 1e9,
                double(*_last_capture_ns) / 1e9};
    }
    return {double(_clock.nsecsElapsed()) / 1e9, double(realtime_ns()) / 1e9};
}

void Monitor::_report(bool final) {
    _next_report_ms = _clock.elapsed() + report_interval_ms;
    _timer.start(report_interval_ms);
    const auto [elapsed, now] = _times();

    std::string text;
    if (_output == Output::terminal_table) {
        text += redraw;
    }
    if (_output != Output::json) {
        text += _table_header(elapsed);
    }
    if (final) {
        _final_elapsed = elapsed;
    }
    for (auto& [key, row] : _sources) {
        const SourceReport report = row.stats.report(now, final);
        if (final) {
            if (const std::optional<std::string> why = _unexpected(key, report)) {
                std::fprintf(stderr, "tracking-data-monitor: %s: %s\n", key.title().c_str(),
                             why->c_str());
                _any_unexpected = true;
            }
            if (_html_path) {
                row.final_report = report;
            }
        }
        text += _output == Output::json ? json_report(elapsed, key, report) + "\n"
                                        : table_block(key, report);
    }
    if (_output == Output::plain_table) {
        text += "\n";
    }
    write_out(text);
}

std::string Monitor::_source_heading() const {
    if (_capture_name) {
        return "read from " + *_capture_name;
    }
    std::string heading = "listening on";
    for (const auto& listener : _listeners) {
        heading += " " + listener->endpoint().text();
    }
    return heading;
}

std::string Monitor::_table_header(double elapsed) const {
    std::string header = "tracking-data-monitor  " + tools::elapsed_text(elapsed) + " s  " +
                         _source_heading() + "\n";
    if (_sources.empty()) {
        header += "  no datagrams yet\n";
    }
    return header;
}

}  // namespace tools::monitor
