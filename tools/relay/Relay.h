#pragma once

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusyPoll.h"
#include "Converter.h"
#include "Forwarder.h"
#include "InputSources.h"
#include "RelayOptions.h"
#include "RelayStatus.h"
#include "Resampler.h"
#include "common/Recording.h"
#include "common/UdpListener.h"

namespace tools::relay {

// The relay: every datagram that arrives on a listening socket is read (InputSources),
// counted, recorded if asked, and, unless it is malformed and malformed datagrams are not
// passed, forwarded to every destination (Forwarder) as soon as the read that took it from
// its socket is done: byte for byte, or with a conversion each whole sample made into the
// target format (Converter). Nothing is queued: each source's datagrams go out in the order
// they came, save what a fault reorders. The event loop wakes it when a datagram comes, or
// with --busy-poll it spins on the sockets (BusyPoll). Used from the thread that runs the
// event loop.
class Relay : public QObject {
    Q_OBJECT
public:
    // The relay of `options`, listening, or why it cannot be: a file it cannot create or a
    // port it cannot listen on, in one line naming the option. Throws std::system_error when
    // the system has no socket to give.
    static std::variant<std::unique_ptr<Relay>, std::string> start(const RelayOptions& options);
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    ~Relay() override;

    // Reads what is still waiting, ends the faults' waits and closes the files. False if a
    // file could not be written in full (each has said why on stderr).
    bool finish();

    const InputSources& inputs() const { return _inputs; }
    const Forwarder& forwarder() const { return *_forwarder; }
    // With --rate, what sends the samples; else null.
    const Resampler* resampler() const { return _resampler.get(); }

    // The status table's rows: a row per input stream and destination, in the streams' order.
    std::vector<StatusRow> status_rows() const;

private:
    explicit Relay(const RelayOptions& options);
    void _on_datagram(const UdpListener::Arrival& arrival);
    // Says on stderr, once per input stream, which channels its target drops, if any.
    void _report_dropped(std::uint32_t input, const InputSources::Stream& stream,
                         const std::string& dropped) const;

    bool _pass_malformed;
    InputSources _inputs;
    std::optional<Converter> _converter;    // none: datagrams go out as they came
    std::unique_ptr<Resampler> _resampler;  // with --rate: sends every sample in place of both
    QTimer _truth_timer;                    // takes the resampler's record for the truth
    std::FILE* _truth = nullptr;
    std::string _truth_path;
    std::optional<Recording> _record_in;
    std::optional<Recording> _record_out;
    std::unique_ptr<Forwarder> _forwarder;
    std::vector<wire::Format> _formats_out;  // per input stream
    std::vector<std::unique_ptr<UdpListener>> _listeners;
    std::unique_ptr<BusyPoll> _busy_poll;
    bool _finished = false;
};

}  // namespace tools::relay
