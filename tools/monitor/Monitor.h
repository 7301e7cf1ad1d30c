#pragma once

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Judge.h"
#include "Reporter.h"
#include "TruthTable.h"
#include "capture/PcapReader.h"
#include "common/Recording.h"
#include "common/UdpListener.h"
#include "wire/StreamTable.h"

namespace tools::monitor {

// The monitor, wired: its listeners or a capture give every datagram, in the order it came,
// to the recording (if one is kept), to one stream table (wire::StreamTable: which stream it
// belongs to, read once), then to the Reporter (figures per stream, their reports) and, with a
// truth file, the Judge (the verdict). Used from the thread that runs the event loop.
class Monitor : public QObject {
    Q_OBJECT
public:
    using Output = Reporter::Output;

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
    // ended early where the file is damaged, after every datagram before the damage; finish()
    // then fails the verdict and, in JSON, writes a "capture" object that says so.
    std::optional<std::string> read_capture(capture::PcapReader& reader,
                                            std::optional<std::uint16_t> port,
                                            const std::string& name);

    // Judges every datagram from now on against `truth` (see Judge), with `allow_loss_share`
    // of each stream's datagrams allowed to go missing on the network.
    void judge(TruthTable truth, double allow_loss_share);

    // Judges every datagram of `capture` against `truth` and writes the verdict. For a live
    // run, whose truth file is whole only once the sender has ended: on the datagrams that the
    // recording kept, after finish(); only the destinations listened to are watched.
    void judge_capture(TruthTable truth, capture::PcapReader& capture, double allow_loss_share);

    // See Reporter.
    void expect(std::optional<core::Rate> rate, std::optional<wire::Format> format) {
        _reporter.expect(rate, format);
    }
    void report_only_at_finish() { _reporter.report_only_at_finish(); }
    void measure_frames(FrameClock clock, TaiScale tai, std::int64_t receiver_delay_ns) {
        _reporter.measure_frames(clock, std::move(tai), receiver_delay_ns);
    }
    // Call it before listen() or read_capture().
    std::optional<std::string> keep_html_report(std::string path, std::optional<double> every);
    std::optional<std::string> write_html_report();

    // Takes in what is still waiting in the sockets, writes the last report and the verdict,
    // names the streams not as expected on stderr, and completes the capture file.
    void finish();

    bool any_malformed() const { return _reporter.any_malformed(); }
    // Whether any datagram arrived.
    bool any_datagram() const { return _datagrams > 0; }
    // Whether the verdict found a datagram the truth file does not list, or other values.
    bool verdict_failed() const;
    // Whether finish() named a stream that is not as expect() said.
    bool any_unexpected() const { return _reporter.any_unexpected(); }
    // Whether --write lost datagrams: a write failed, and the recording stopped there.
    bool recording_failed() const { return _recording_failed; }

private:
    void _on_datagram(const net::Arrival& arrival);
    void _write_verdict();

    Output _output;
    std::optional<wire::Format> _forced;
    std::optional<wire::opentrackio::ProtocolVersion> _version;
    wire::StreamTable _table;
    Reporter _reporter;
    std::optional<Judge> _judge;
    std::uint64_t _datagrams = 0;
    std::vector<std::unique_ptr<UdpListener>> _listeners;
    std::optional<Recording> _recording;
    std::optional<std::string> _capture_name;
    std::optional<std::string> _damage;  // of the capture read
    bool _recording_failed = false;
};

}  // namespace tools::monitor
