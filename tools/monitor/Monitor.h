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

#include "Recording.h"
#include "Reports.h"
#include "SourceStats.h"
#include "UdpListener.h"
#include "wire/DatagramReader.h"

namespace tools::monitor {

// Listens on its ports, decodes every datagram, keeps figures per source, and writes them
// about once a second: as JSON lines, or as a table redrawn in place on a terminal and
// appended otherwise. Can keep every datagram in a capture file as well.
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

    // Takes in what is still waiting in the sockets, writes the last report and completes
    // the capture file.
    void finish();

    // Writes no report until finish(), which writes the figures of the whole run.
    void report_only_at_finish();

    bool any_malformed() const;

    // Whether any datagram arrived.
    bool any_datagram() const { return _datagrams > 0; }

    // Whether --record lost datagrams: a write failed, and the recording stopped there.
    bool recording_failed() const { return _recording_failed; }

private:
    void _on_datagram(const UdpListener::Arrival& arrival);
    // With `final`, the streams have ended: what is still missing is lost.
    void _report(bool final = false);
    std::string _table_header() const;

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
    SourceStats& _row(const SourceKey& key);
    // The reader of a listener's source; while the table of readers is full, a new source
    // takes the place of the one heard from least recently.
    SourceReader& _reader(net::Endpoint listen, net::Endpoint source);

    Output _output;
    std::optional<wire::Format> _forced;
    std::optional<wire::opentrackio::ProtocolVersion> _version;
    // A reader per listener and source, for the OpenTrackIO samples each is putting together,
    // with the count of datagrams when it was last used.
    std::map<std::pair<net::Endpoint, net::Endpoint>, SourceReader> _readers;
    std::uint64_t _datagrams = 0;
    std::vector<std::unique_ptr<UdpListener>> _listeners;
    std::map<SourceKey, SourceStats> _sources;
    std::optional<Recording> _recording;
    bool _recording_failed = false;
    QElapsedTimer _clock;              // since the start, for the reports' times
    std::int64_t _next_report_ms = 0;  // on _clock
    QTimer _timer;
    bool _only_at_finish = false;
};

}  // namespace tools::monitor
