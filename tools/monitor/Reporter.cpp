/*
 * Keeps a row of figures per stream and turns the rows into a table or JSON on stdout about once a
 * second, and into an HTML file if asked. take() passes each datagram's reads and counts to the
 * rows by stream id; _report() and write_html_report() both go through the rows sorted by source
 * key. finish() makes the last report and, when an HTML file is kept, stores each row's final
 * figures, which a later write_html_report() uses as they are. measure_frames() has to come before
 * the first datagram.
 */
#include "Reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "NominalRates.h"
#include "common/ElapsedText.h"
#include "common/Stdout.h"
#include "core/Clock.h"
#include "core/TaiOffset.h"
#include "report/HtmlReport.h"

namespace tools::monitor {

namespace {

constexpr int report_interval_ms = 1000;

// Cursor home, then clear the screen below it.
constexpr const char* redraw = "\x1b[H\x1b[J";

// TAI − UTC as this machine knows it, to tell what a source's timestamp offset means; none
// where it does not, which only leaves that unsaid.
std::optional<std::int64_t> known_tai_minus_utc() {
    const auto offset = core::current_tai_offset();
    if (const auto* known = std::get_if<core::TaiOffset>(&offset)) {
        return known->seconds;
    }
    return std::nullopt;
}

}  // namespace

Reporter::Reporter(Output output, const wire::StreamTable& table, QObject* parent)
    : QObject(parent), _output(output), _table(table), _tai_minus_utc(known_tai_minus_utc()) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, [this] { _report(); });
    _timer.start(report_interval_ms);
    // The same deadline as the timer's, held as a number so that take() can test it without the
    // event loop.
    _next_report_ms = report_interval_ms;
}

// From here on elapsed time and "now" come from the datagrams' own times, so reports paced by this
// machine's clock are turned off as well.
void Reporter::follow_capture_times() {
    _capture_times = true;
    report_only_at_finish();
}

// Stopping the timer is not enough: take() also brings a report when one is due, and only the flag
// holds that back.
void Reporter::report_only_at_finish() {
    _only_at_finish = true;
    _timer.stop();
}

// Either may be empty, which means not checked. Both are compared only in the final report.
void Reporter::expect(std::optional<core::Rate> rate, std::optional<wire::Format> format) {
    _expected_rate = rate;
    _expected_format = format;
}

bool Reporter::any_malformed() const {
    // Rows are indexed by stream id, so the vector can have empty places, which are passed over.
    return std::any_of(_rows.begin(), _rows.end(),
                       [](const auto& row) { return row && row->stats.any_malformed(); });
}

// Finds or makes the row of a stream, whose id is its index. Growing the vector can move the rows,
// so a returned reference holds only until the next call.
Reporter::Row& Reporter::_row(wire::StreamTable::StreamId stream) {
    if (stream >= _rows.size()) {
        _rows.resize(stream + 1);
    }
    std::optional<Row>& row = _rows[stream];
    if (!row) {
        const SourceKey& key = _table.key(stream);
        row.emplace(
            Row{SourceStats(key.format ? wire::sequence_modulus(*key.format) : 0, _tai_minus_utc),
                std::nullopt, std::nullopt, std::nullopt});
        if (_frames) {
            row->phase.emplace(_frames->clock, _frames->receiver_delay_ns);
        }
    }
    // Tested on every call, not just when the row is made, so a row older than keep_html_report()
    // gets its history too.
    if (_html_path && !row->history) {
        row->history.emplace();
    }
    return *row;
}

void Reporter::take(const std::vector<wire::StreamTable::Joined>& joined) {
    for (const wire::StreamTable::Joined& waited : joined) {
        SourceStats& stats = _row(waited.stream).stats;
        // Counts datagrams, not samples, so a row made here may have no sample yet.
        stats.count_datagram(wire::DatagramReader::Kind::segment, {}, waited.count);
        stats.count_incomplete(waited.incomplete);
    }
}

void Reporter::take(const wire::StreamTable::Datagram& datagram, std::int64_t time_ns) {
    if (_capture_times) {
        // Smallest and largest, not first and last taken, since a capture need not be in time
        // order: 5 s, 3 s and 9 s span 6 s.
        _first_capture_ns = std::min(_first_capture_ns.value_or(time_ns), time_ns);
        _last_capture_ns = std::max(_last_capture_ns.value_or(time_ns), time_ns);
    }
    const double time = double(time_ns) / 1e9;
    if (_html_path) {
        _first_arrival_ns = _first_arrival_ns.value_or(time_ns);
        // Subtracted as whole nanoseconds before the conversion: a double of seconds since 1970
        // resolves only about 0.2 µs.
        _latest_seconds = double(time_ns - *_first_arrival_ns) / 1e9;
    }
    take(datagram.joined);
    // A datagram of no format is counted as `other`, not read: none of its reads is a figure.
    const std::size_t figures =
        datagram.kind == wire::DatagramReader::Kind::other ? 0 : datagram.reads.size();
    std::optional<std::int64_t> tai_ns;  // worked out for the first sample of the datagram
    for (const wire::StreamTable::Datagram::Read& read : std::span(datagram.reads).first(figures)) {
        Row& row = _row(read.stream);
        row.stats.add(read.decoded, time);
        std::optional<FrameClock::Place> place;
        if (_frames) {
            // Only samples have a place in the frame. For anything else `place` stays empty and
            // the history gets no phase point.
            const auto* observation = std::get_if<wire::Observation>(&read.decoded);
            if (observation && observation->kind == wire::Observation::Kind::sample) {
                if (!tai_ns) {
                    tai_ns = _frames->tai.tai_ns(time_ns);
                }
                place = row.phase->add(*tai_ns);
            }
        }
        if (_html_path) {
            // Comes after the row's statistics took the read, because the history copies the event
            // counts from them.
            _keep_history(row, read.decoded, _latest_seconds, place);
        }
    }
    if (datagram.stream) {
        // The row is looked up afresh, since the calls above may have moved the rows.
        SourceStats& stats = _row(*datagram.stream).stats;
        stats.count_datagram(datagram.kind, datagram.reason);
        stats.count_incomplete(datagram.incomplete_samples);
    }
    // Under a flood the sockets are never quiet, and the event loop may not come to the
    // timer: the datagrams themselves then bring the report when it is due.
    if (!_only_at_finish && _clock.elapsed() >= _next_report_ms) {
        _report();
    }
}

// Call it before any row is made: _row() gives a row its phase only on creation, and take() uses
// the phase of every sample's row without a test once `_frames` is set.
void Reporter::measure_frames(FrameClock clock, TaiScale tai, std::int64_t receiver_delay_ns) {
    _frames.emplace(Frames{clock, std::move(tai), receiver_delay_ns});
}

SourceReport Reporter::_report_of(Row& row, double now, bool final) {
    SourceReport report = row.stats.report(now, final);
    if (row.phase) {
        report.frame_phase = row.phase->report();
    }
    return report;
}

void Reporter::_keep_history(Row& row, const wire::Decoded& decoded, double seconds,
                             const std::optional<FrameClock::Place>& place) {
    const auto* observation = std::get_if<wire::Observation>(&decoded);
    if (observation && observation->kind == wire::Observation::Kind::sample) {
        row.history->add_sample(*observation, seconds);
    }
    // A place comes only from the row's own phase, so the phase is there whenever `place` is.
    if (place) {
        row.history->add_phase(seconds, row.phase->clock().offset_ms(*place),
                               row.phase->event_counts());
    }
    const SourceStats::EventCounts counts = row.stats.event_counts();
    // The counts are passed by position, so their order has to match the history's, here and in
    // finish().
    row.history->count_events({counts.lost, counts.reordered, counts.duplicated, counts.malformed},
                              seconds);
}

// The pointers lead into the stream table and `_rows`, so use the result before another row is
// added.
std::vector<std::pair<const SourceKey*, Reporter::Row*>> Reporter::_sorted() {
    std::vector<std::pair<const SourceKey*, Row*>> sorted;
    for (std::size_t stream = 0; stream < _rows.size(); ++stream) {
        if (_rows[stream]) {
            sorted.emplace_back(&_table.key(wire::StreamTable::StreamId(stream)), &*_rows[stream]);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    return sorted;
}

void Reporter::finish() {
    _timer.stop();
    _html_timer.stop();
    // Has to come before the loop: the final report settles what is still missing, and the loop
    // then passes those counts to the histories.
    _report(true);
    if (_html_path) {
        for (std::optional<Row>& row : _rows) {
            if (!row) {
                continue;
            }
            // What was still missing when the streams ended is lost: at their end.
            const SourceStats::EventCounts counts = row->stats.event_counts();
            row->history->count_events(
                {counts.lost, counts.reordered, counts.duplicated, counts.malformed},
                _latest_seconds);
        }
    }
}

// Sets the path and writes a first report at once, so that a file that cannot be created is
// refused at the start and not after a long run.
std::optional<std::string> Reporter::keep_html_report(std::string path, std::optional<double> every,
                                                      std::function<const Verdict*()> verdict) {
    _html_path = std::move(path);
    if (auto error = write_html_report(nullptr)) {
        return error;
    }
    if (every) {
        connect(&_html_timer, &QTimer::timeout, this, [this, verdict = std::move(verdict)] {
            // The verdict is asked for anew at each tick; without a function, or if it returns
            // null, the report has none.
            if (const auto error = write_html_report(verdict ? verdict() : nullptr);
                error && !_html_failed) {
                std::fprintf(stderr, "tracking-data-monitor: --report: %s\n", error->c_str());
                // A failure is told once, not at every tick, while the timer goes on trying.
                _html_failed = true;
            }
        });
        // Seconds to milliseconds: 2.5 becomes 2500, and the option's limit of 86400 becomes
        // 86400000, which fits an int.
        _html_timer.start(int(std::lround(*every * 1000.0)));
    }
    return std::nullopt;
}

std::optional<std::string> Reporter::write_html_report(const Verdict* verdict) {
    const auto [elapsed, now] = _times();
    report::ReportContents contents;
    contents.heading = _heading;
    contents.final = _final_elapsed.has_value();
    // Once final, the elapsed time is that of the last report, however much later this file is
    // written.
    contents.elapsed_seconds = _final_elapsed.value_or(elapsed);
    for (auto [key, row] : _sorted()) {
        if (!row->history) {
            row->history.emplace();  // a row of segments only, with no sample read yet
        }
        // After finish() the stored report is used; it is there because _report(true) keeps one
        // for each row when a path is set.
        const SourceReport report = contents.final ? *row->final_report : _report_of(*row, now);
        contents.sources.push_back(
            {key->title(), report_json(contents.elapsed_seconds, *key, report), &*row->history});
    }
    contents.verdict = verdict;
    contents.sender_delays = _sender_delays ? &*_sender_delays : nullptr;
    return report::write_html_report(*_html_path, contents);
}

// Returns the elapsed seconds, then "now" in seconds. The live clocks also serve a capture from
// which no datagram has been taken.
std::pair<double, double> Reporter::_times() const {
    if (_last_capture_ns) {
        return {double(*_last_capture_ns - *_first_capture_ns) / 1e9,
                double(*_last_capture_ns) / 1e9};
    }
    return {double(_clock.nsecsElapsed()) / 1e9, double(core::realtime_ns()) / 1e9};
}

std::optional<std::string> Reporter::_unexpected(const SourceKey& key,
                                                 const SourceReport& report) const {
    if (key.others || report.samples_total == 0) {
        return std::nullopt;
    }
    // The format is checked first, so a stream wrong in both is named for its format alone.
    if (_expected_format && key.format != _expected_format) {
        return key.format_text() + ", not " + std::string(wire::format_name(*_expected_format));
    }
    // A stream whose rate could not be measured counts as unexpected too. For 50 per second, 300
    // ppm accepts 49.985 to 50.015.
    if (_expected_rate &&
        (!report.rate ||
         std::fabs(drift_ppm(report.rate->measured_hz, *_expected_rate)) > nominal_tolerance_ppm)) {
        return rate_line(report.rate) + ", not " + _expected_rate->text();
    }
    return std::nullopt;
}

void Reporter::_report(bool final) {
    // The deadline and the timer are moved together, whichever of them brought this report: one at
    // 2300 ms puts the next at 3300 ms, not at 3000.
    _next_report_ms = _clock.elapsed() + report_interval_ms;
    _timer.start(report_interval_ms);
    // Read once, so that every source in the report is measured to the same moment.
    const auto [elapsed, now] = _times();

    std::string text;
    if (_output == Output::terminal_table) {
        text += redraw;
    }
    if (_output != Output::json) {
        text += _table_header(elapsed);
    }
    if (final) {
        // Marks the run as ended: write_html_report() takes its presence to mean that the figures
        // are final.
        _final_elapsed = elapsed;
    }
    for (auto [key, row] : _sorted()) {
        const SourceReport report = _report_of(*row, now, final);
        if (final) {
            if (const std::optional<std::string> why = _unexpected(*key, report)) {
                // Goes to stderr, so that stdout holds nothing but the report and JSON lines stay
                // parseable.
                std::fprintf(stderr, "tracking-data-monitor: %s: %s\n", key->title().c_str(),
                             why->c_str());
                _any_unexpected = true;
            }
            if (_html_path) {
                row->final_report = report;
            }
        }
        text += _output == Output::json ? report_json_line(elapsed, *key, report) + "\n"
                                        : table_block(*key, report);
    }
    if (_output == Output::plain_table) {
        text += "\n";
    }
    write_stdout(text);
}

std::string Reporter::_table_header(double elapsed) const {
    std::string header =
        "tracking-data-monitor  " + tools::elapsed_text(elapsed) + " s  " + _heading + "\n";
    if (std::none_of(_rows.begin(), _rows.end(), [](const auto& row) { return row.has_value(); })) {
        header += "  no datagrams yet\n";
    }
    return header;
}

}  // namespace tools::monitor
