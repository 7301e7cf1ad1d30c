/*
 * Wires the sources of datagrams to those that consume them. Live listeners and a capture reader
 * both end in _on_datagram, which counts, records, reads, judges and reports each datagram in that
 * order. Recording and judging are optional and take in only what arrives after they are set up.
 * finish() closes a run: it drains the sockets, settles the stream table, and then writes the last
 * report, the verdict and the end of the recording.
 */
#include "Monitor.h"

#include <nlohmann/json.hpp>

#include "common/Json.h"
#include "common/Stdout.h"

namespace tools::monitor {

Monitor::Monitor(Output output, std::optional<wire::Format> forced,
                 std::optional<wire::opentrackio::ProtocolVersion> version, QObject* parent)
    : QObject(parent),
      _output(output),
      _forced(forced),
      _version(version),
      _table(forced, version),
      _reporter(output, _table) {
    _reporter.set_heading("listening on");
}

std::optional<std::string> Monitor::listen(net::Endpoint endpoint, std::uint32_t interface) {
    auto opened = UdpListener::open(
        endpoint, [this](const net::Arrival& arrival) { _on_datagram(arrival); }, interface);
    // On failure nothing is added, and listeners opened earlier go on as they were.
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    _listeners.push_back(std::move(std::get<std::unique_ptr<UdpListener>>(opened)));
    // Built anew from all listeners at each call, so the heading names every endpoint opened so
    // far, as the listeners themselves give it.
    std::string heading = "listening on";
    for (const auto& listener : _listeners) {
        heading += " " + listener->endpoint().text();
    }
    _reporter.set_heading(heading);
    return std::nullopt;
}

std::optional<std::string> Monitor::record(const std::string& path) {
    auto started = Recording::start(path, "--write");
    if (auto* error = std::get_if<std::string>(&started)) {
        return "--write: " + *error;
    }
    _recording.emplace(std::move(std::get<Recording>(started)));
    return std::nullopt;
}

std::optional<std::string> Monitor::read_capture(capture::PcapReader& reader,
                                                 std::optional<std::uint16_t> port,
                                                 const std::string& name) {
    _reporter.set_heading("read from " + name);
    _capture_name = name;
    _reporter.follow_capture_times();
    for (;;) {
        capture::ReadResult next = reader.next();
        if (const auto* error = std::get_if<capture::CaptureError>(&next)) {
            // Kept for finish() to write in JSON. The judge is told here only if it exists
            // already, so judge() has to come before read_capture() for the damage to fail the
            // verdict.
            _damage = error->reason;
            if (_judge) {
                _judge->capture_damaged(error->reason);
            }
            return error->reason;
        }
        const auto* datagram = std::get_if<capture::Datagram>(&next);
        if (datagram == nullptr) {
            return std::nullopt;
        }
        // Datagrams to other ports are passed over before they are counted, so a capture with none
        // to this port leaves any_datagram() false.
        if (port && datagram->destination.port != *port) {
            continue;
        }
        // A capture has no listening socket, so the datagram's destination also serves as the
        // endpoint it was listened for on.
        _on_datagram({datagram->destination, datagram->source, datagram->destination,
                      datagram->time_ns, datagram->payload});
    }
}

void Monitor::judge(TruthTable truth, double allow_loss_share) {
    // The delays are taken from `truth` before the next line moves it into the judge.
    _reporter.know_sender_delays(report::SenderDelays(truth));
    _judge.emplace(std::move(truth), allow_loss_share);
}

void Monitor::judge_capture(TruthTable truth, capture::PcapReader& capture,
                            double allow_loss_share) {
    _reporter.know_sender_delays(report::SenderDelays(truth));
    _judge.emplace(std::move(truth), allow_loss_share);
    // The judge hands this list to its verdict when the first datagram creates it, so it has to be
    // given before observe_capture().
    if (!_listeners.empty()) {
        std::vector<net::Endpoint> listened;
        for (const auto& listener : _listeners) {
            listened.push_back(listener->endpoint());
        }
        _judge->listened(std::move(listened));
    }
    _judge->observe_capture(capture, _forced, _version);
    _write_verdict();
}

bool Monitor::verdict_failed() const {
    // False as long as there is no verdict: without a judge, or before the first datagram. Writing
    // the verdict creates one even where nothing arrived, so the answer is final only after that.
    return _judge && _judge->verdict() != nullptr && _judge->verdict()->failed();
}

void Monitor::_write_verdict() {
    const Verdict& verdict = _judge->conclusion();
    write_stdout(
        _output == Output::json
            ? tools::json_line(tools::Json{{"type", "verdict"}, {"verdict", verdict.json()}}) + "\n"
            : verdict.text());
}

void Monitor::_on_datagram(const net::Arrival& arrival) {
    ++_datagrams;
    // Recorded before decoding, so the file also keeps datagrams that turn out malformed. The
    // bytes are copied into a string for the recording to own.
    if (_recording) {
        _recording->add(
            {arrival.time_ns, arrival.source, arrival.destination, std::string(arrival.bytes)});
    }
    const wire::StreamTable::Datagram& datagram =
        _table.read(arrival.listen, arrival.source, arrival.bytes, arrival.time_ns);
    // Judged before the reporter takes it, so that a verdict the reporter asks for from then on
    // already includes this datagram.
    if (_judge) {
        _judge->observe(arrival, datagram);
    }
    _reporter.take(datagram, arrival.time_ns);
}

std::optional<std::string> Monitor::keep_html_report(std::string path,
                                                     std::optional<double> every) {
    // The verdict is looked up at each call rather than once here, since it does not exist until
    // the first datagram has been judged.
    return _reporter.keep_html_report(std::move(path), every, [this]() -> const Verdict* {
        return _judge ? _judge->verdict() : nullptr;
    });
}

std::optional<std::string> Monitor::write_html_report() {
    return _reporter.write_html_report(_judge ? _judge->verdict() : nullptr);
}

void Monitor::finish() {
    // Draining comes first, as these last datagrams still pass through the recording, the table,
    // the judge and the reporter, which are closed below.
    for (auto& listener : _listeners) {
        listener->drain();
    }
    _reporter.take(_table.settle());
    _reporter.finish();
    // Text output gets no such line; there the damage is told by what read_capture() returned and
    // by the verdict, if one is kept.
    if (_damage && _output == Output::json) {
        write_stdout(tools::json_line(tools::Json{{"type", "capture"},
                                                  {"read", _capture_name.value_or("")},
                                                  {"failed", true},
                                                  {"damage", *_damage}}) +
                     "\n");
    }
    if (_judge) {
        _write_verdict();
    }
    if (_recording) {
        // Set only here, so recording_failed() says nothing about a run before finish().
        _recording_failed = !_recording->finish();
    }
}

}  // namespace tools::monitor
