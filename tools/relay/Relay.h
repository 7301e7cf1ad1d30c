#pragma once

#include <QObject>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusyPoll.h"
#include "Forwarder.h"
#include "InputSources.h"
#include "RelayOptions.h"
#include "common/Recording.h"
#include "common/UdpListener.h"

namespace tools::relay {

// The relay: every datagram that arrives on a listening socket is read (InputSources),
// counted, recorded if asked, and, unless it is malformed and malformed datagrams are not
// passed, forwarded byte for byte to every destination (Forwarder) as soon as the read that
// took it from its socket is done. Nothing is queued: each source's datagrams go out in the
// order they came, save what a fault reorders.
// The event loop wakes it when a datagram comes, or with --busy-poll it spins on the sockets
// (BusyPoll). Used from the thread that runs the event loop.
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

private:
    explicit Relay(const RelayOptions& options);
    void _on_datagram(const UdpListener::Arrival& arrival);

    bool _pass_malformed;
    InputSources _inputs;
    std::FILE* _truth = nullptr;
    std::string _truth_path;
    std::optional<Recording> _record_in;
    std::optional<Recording> _record_out;
    std::unique_ptr<Forwarder> _forwarder;
    std::vector<std::unique_ptr<UdpListener>> _listeners;
    std::unique_ptr<BusyPoll> _busy_poll;
    bool _finished = false;
};

}  // namespace tools::relay
