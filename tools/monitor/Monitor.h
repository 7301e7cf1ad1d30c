#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Reports.h"
#include "SourceStats.h"
#include "TruthTable.h"
#include "Verdict.h"
#include "capture/PcapReader.h"
#include "common/Recording.h"
#include "common/UdpListener.h"
#include "report/SourceHistory.h"
#include "wire/DatagramReader.h"

namespace tools::monitor {

// Listens on its ports, or reads a capture, decodes every datagram, keeps figures per source,
// and writes them about once a second: as JSON lines, or as a table redrawn in place on a
// terminal and appended otherwise. Can keep every datagram in a capture file as well, and
// judge every datagram against the sender's truth file.
class Monitor : public QObject {
    Q_OBJECT
public:
    // Bounds on what a flood from many addresses, ports, cameras or sources can make the
    // monitor hold: rows of figures, and readers that each hold OpenTrackIO segments.
    static constexpr std::size_t max_rows = 1024;
    static constexpr std::size_t max_readers = 64;
    enum class Output { json, terminal_table, plain_table };

    // Reads every datagram in the format its first bytes say, or in `forced`; OpenTrackIO
    // samples each as the version it names, or as `version`.
    Monitor(Output output, std::optional<wire::Format> forced,
            std::optional<wire::opentrackio::ProtocolVersion> version, QObject* parent = nullptr);

    // Starts listening on `endpoint`, a multicast group joined on the interface with address
    // `interface`, or says why it cannot.
    std::optional<std::string> listen(net::Endpoint endpoint, std::uint32_t interface);

    // Keeps every datagram received from now on in a pcap file at `path`, or says why it
    // cannot. Call it before listen().
    std::optional<std::string> record(const std::string& path);

    // Takes in every datagram of `reader`'s capture (those to `port` only, if given) as if it
    // had arrived at the capture's time, which every figure then goes by; `name` is what the
    // table's header calls the capture. Reports only at finish(). Gives the reason the reading
    // ended early where the file is damaged, after every datagram before the damage.
    std::optional<std::string> read_capture(capture::PcapReader& reader,
                                            std::optional<std::uint16_t> port,
                                            const std::string& name);

    // Judges every datagram from now on against `truth`. Receive times are taken to the
    // truth's clock: a capture that tracking-data-send --pcap-out wrote is on the truth's own
    // virtual clock already, which the first datagram's time tells; the system's receive times
    // are on the real-time clock and are taken to CLOCK_MONOTONIC by the offset of the two
    // clocks at the first datagram (so a capture of a live run is judged on the machine and
    // boot that ran it).
    void judge(TruthTable truth);

    // Judges every datagram of `capture` against `truth`, as judge() does as they come, and
    // writes the verdict. For a live run, whose truth file is whole only once the sender has
    // ended: on the datagrams that the recording kept, after finish().
    void judge_capture(TruthTable truth, capture::PcapReader& capture);

    // At finish(), names every stream that has samples but not this rate (within the nominal
    // tolerance), or is not in this format.
    void expect(std::optional<Rate> rate, std::optional<wire::Format> format);

    // Takes in what is still waiting in the sockets, writes the last report and the verdict,
    // names the streams not as expected on stderr, and completes the capture file.
    void finish();

    // Writes no report until finish(), which writes the figures of the whole run.
    void report_only_at_finish();

    // Keeps what an HTML report draws of every source from now on; with `every`, writes the
    // report to `path` every so many seconds while listening. Writes it at once, with no
    // source yet, so that a path that cannot be written is known before the run: returns why.
    // Call it before listen() or read_capture().
    std::optional<std::string> keep_html_report(std::string path, std::optional<double> every);

    // Writes the HTML report of keep_html_report() with the figures as they are, the
    // verdict's too once there is one; once finish() has run, the final report, with the
    // figures of the last report it wrote. Returns why it could not.
    std::optional<std::string> write_html_report();

    bool any_malformed() const;

    // Whether any datagram arrived.
    bool any_datagram() const { return _datagrams > 0; }

    // Whether the verdict found a datagram the truth file does not list, or other values.
    bool verdict_failed() const { return _verdict && _verdict->failed(); }

    // Whether finish() named a stream that is not as expect() said.
    bool any_unexpected() const { return _any_unexpected; }

    // Whether --record lost datagrams: a write failed, and the recording stopped there.
    bool recording_failed() const { return _recording_failed; }

private:
    void _on_datagram(const UdpListener::Arrival& arrival);
    void _judge(const UdpListener::Arrival& arrival, const wire::DatagramReader::Result& result);
    void _write_verdict();
    // With `final`, the streams have ended: what is still missing is lost.
    void _report(bool final = false);
    std::string _table_header(double elapsed) const;
    // "listening on 127.0.0.1:60001", "read from run.pcap".
    std::string _source_heading() const;
    // Seconds since the start, and the time now, on the clock of the receive times: the
    // capture's own when reading one.
    std::pair<double, double> _times() const;
    // Why the final `report` of the row `key` is not as expected, if it is not.
    std::optional<std::string> _unexpected(const SourceKey& key, const SourceReport& report) const;

    // Segments and incomplete samples count in the row of the samples the reader reads; until
    // its first sample they wait here.
    struct SourceReader {
        wire::DatagramReader reader;
        std::uint64_t last_used = 0;
        std::optional<SourceKey> row;
        std::uint64_t waiting_segments = 0;
        std::uint64_t waiting_incomplete = 0;
    };
    // Counts what `reader` holds back, if anything, in the row of its samples, or lacking one,
    // in the row of its format.
    void _flush_waiting(std::pair<net::Endpoint, net::Endpoint> key, SourceReader& reader,
                        wire::Format format);
    // The row of `key`, or while the table is full and `key` is new, the row of every other
    // source of its listener.
    struct Row {
        SourceStats stats;
        // What the HTML report draws of it, if one is kept.
        std::optional<report::SourceHistory> history;
        // The figures of the last report, kept by finish() for the final HTML report: asked
        // again, the stats would give other rates, over the moment since.
        std::optional<SourceReport> final_report;
    };
    Row& _row(const SourceKey& key);
    // Takes what the HTML report draws of a datagram that `row` took.
    static void _keep_history(Row& row, const wire::Decoded& decoded, double seconds);
    // The reader of a listener's source; while the table of readers is full, a new source
    // takes the place of the one heard from least recently.
    SourceReader& _reader(net::Endpoint listen, net::Endpoint source);

    Output _output;
    std::optional<wire::Format> _forced;
    std::optional<wire::opentrackio::ProtocolVersion> _version;
    std::optional<std::int64_t> _tai_minus_utc;  // read once at the start; none: unknown
    // A reader per listener and source, for the OpenTrackIO samples each is putting together,
    // with the count of datagrams when it was last used.
    std::map<std::pair<net::Endpoint, net::Endpoint>, SourceReader> _readers;
    std::uint64_t _datagrams = 0;
    std::vector<std::unique_ptr<UdpListener>> _listeners;
    std::map<SourceKey, Row> _sources;
    std::optional<Recording> _recording;
    bool _recording_failed = false;
    QElapsedTimer _clock;              // since the start, for the reports' times
    std::int64_t _next_report_ms = 0;  // on _clock
    QTimer _timer;
    bool _only_at_finish = false;
    // The capture read instead of listening, and the times of its datagrams.
    std::optional<std::string> _capture_name;
    std::optional<std::int64_t> _first_capture_ns;
    std::optional<std::int64_t> _last_capture_ns;
    // The truth file until the first datagram tells its clock, then the verdict.
    std::optional<TruthTable> _truth;
    std::optional<Verdict> _verdict;
    std::int64_t _to_truth_clock_ns = 0;
    // The HTML report's file; its times are from the first datagram.
    std::optional<std::string> _html_path;
    std::optional<double> _final_elapsed;  // the last report's time, once finish() wrote it
    std::optional<std::int64_t> _first_arrival_ns;
    double _latest_seconds = 0.0;
    QTimer _html_timer;
    bool _html_failed = false;  // said once on stderr
    std::optional<Rate> _expected_rate;
    std::optional<wire::Format> _expected_format;
    bool _any_unexpected = false;
};

}  // namespace tools::monitor
