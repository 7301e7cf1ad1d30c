#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FrameClock.h"
#include "FramePhase.h"
#include "Reports.h"
#include "SourceStats.h"
#include "Verdict.h"
#include "core/Rate.h"
#include "report/SenderDelays.h"
#include "report/SourceHistory.h"
#include "wire/Formats.h"
#include "wire/StreamTable.h"

namespace tools::monitor {

// The monitor's figures per stream of its table, and their reports: about once a second, as
// JSON lines, or as a table redrawn in place on a terminal and appended otherwise; at the end,
// the figures of the whole run and the streams not as expected; and an HTML report, at the end
// and, if asked, every so many seconds. Holds a row of figures per stream of the table, which
// bounds them. Used from the thread that made it, which runs its event loop.
class Reporter : public QObject {
    Q_OBJECT
public:
    enum class Output { json, terminal_table, plain_table };

    // Reports the streams of `table`, which must outlive it.
    Reporter(Output output, const wire::StreamTable& table, QObject* parent = nullptr);

    // What the reports head the figures with: "listening on 127.0.0.1:60001", "read from
    // run.pcap".
    void set_heading(std::string heading) { _heading = std::move(heading); }

    // The figures go by the capture's own times from now on, not the clock's; reports only at
    // finish().
    void follow_capture_times();

    // Writes no report until finish(), which writes the figures of the whole run.
    void report_only_at_finish();

    // At finish(), names every stream that has samples but not this rate (within the nominal
    // tolerance), or is not in this format.
    void expect(std::optional<core::Rate> rate, std::optional<wire::Format> format);

    // Keeps what an HTML report draws of every stream from now on; with `every`, writes the
    // report to `path` every so many seconds, with the verdict of `verdict` (if given; called
    // on this thread) as it stands. Writes it at once, with no stream yet, so that a path that
    // cannot be written is known before the run: returns why.
    std::optional<std::string> keep_html_report(std::string path, std::optional<double> every,
                                                std::function<const Verdict*()> verdict = {});

    // One datagram the table read, received at `time_ns` on the real-time clock (or the
    // capture's).
    void take(const wire::StreamTable::Datagram& datagram, std::int64_t time_ns);
    // Datagrams that waited for their stream: segments, counted in it now.
    void take(const std::vector<wire::StreamTable::Joined>& joined);

    // Writes the last report, with what is still missing counted as lost, and names the
    // streams not as expected on stderr.
    void finish();

    // Measures where in the video frame each stream's samples arrive from now on (see
    // FramePhase), against the ticks of `clock`, with receive times taken to TAI by `tai`, and
    // a receiver that reads `receiver_delay_ns` before each tick. Call it before take().
    void measure_frames(FrameClock clock, TaiScale tai, std::int64_t receiver_delay_ns);

    // What the sender delayed on purpose, as its truth file says: the HTML report's latency
    // charts draw it apart from the path's own.
    void know_sender_delays(report::SenderDelays delays) { _sender_delays = std::move(delays); }

    // Writes the HTML report with the figures as they are, or once finish() has run, with the
    // figures of the last report; with the verdict, if given. Returns why it could not.
    std::optional<std::string> write_html_report(const Verdict* verdict);

    bool any_malformed() const;
    // Whether finish() named a stream that is not as expect() said.
    bool any_unexpected() const { return _any_unexpected; }

private:
    struct Row {
        SourceStats stats;
        // Where in the frame its samples arrive, with --frame-rate only.
        std::optional<FramePhase> phase;
        // What the HTML report draws of it, if one is kept.
        std::optional<report::SourceHistory> history;
        // The figures of the last report, kept by finish() for the final HTML report: asked
        // again, the stats would give other rates, over the moment since.
        std::optional<SourceReport> final_report;
    };

    Row& _row(wire::StreamTable::StreamId stream);
    // Takes what the HTML report draws of a datagram that `row` took; `place`: where in the
    // frame it arrived, if it is a sample and frames are measured.
    static void _keep_history(Row& row, const wire::Decoded& decoded, double seconds,
                              const std::optional<FrameClock::Place>& place);
    // The figures of `row` at `now`, with where in the frame its samples arrive.
    static SourceReport _report_of(Row& row, double now, bool final = false);
    // The rows in the order of their keys.
    std::vector<std::pair<const SourceKey*, Row*>> _sorted();
    // With `final`, the streams have ended: what is still missing is lost.
    void _report(bool final = false);
    std::string _table_header(double elapsed) const;
    // Seconds since the start, and the time now, on the clock of the receive times.
    std::pair<double, double> _times() const;
    // Why the final `report` of the row `key` is not as expected, if it is not.
    std::optional<std::string> _unexpected(const SourceKey& key, const SourceReport& report) const;

    Output _output;
    const wire::StreamTable& _table;
    std::optional<std::int64_t> _tai_minus_utc;  // read once at the start; none: unknown
    std::vector<std::optional<Row>> _rows;       // by stream
    std::string _heading;
    QElapsedTimer _clock;              // since the start, for the reports' times
    std::int64_t _next_report_ms = 0;  // on _clock
    QTimer _timer;
    bool _only_at_finish = false;
    bool _capture_times = false;
    std::optional<std::int64_t> _first_capture_ns;
    std::optional<std::int64_t> _last_capture_ns;
    // The HTML report's file; its times are from the first datagram.
    std::optional<std::string> _html_path;
    std::optional<double> _final_elapsed;  // the last report's time, once finish() wrote it
    std::optional<std::int64_t> _first_arrival_ns;
    double _latest_seconds = 0.0;
    QTimer _html_timer;
    bool _html_failed = false;  // said once on stderr
    std::optional<report::SenderDelays> _sender_delays;
    std::optional<core::Rate> _expected_rate;
    std::optional<wire::Format> _expected_format;
    bool _any_unexpected = false;
    struct Frames {
        FrameClock clock;
        TaiScale tai;
        std::int64_t receiver_delay_ns;
    };
    std::optional<Frames> _frames;  // with --frame-rate
};

}  // namespace tools::monitor
