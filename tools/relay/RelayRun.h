#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Relay.h"
#include "RelayOptions.h"
#include "RelayStatus.h"
#include "common/CaptureOut.h"
#include "common/Recording.h"
#include "common/TruthFile.h"
#include "engine/Clock.h"
#include "engine/Outbox.h"
#include "engine/Run.h"
#include "engine/SendRecord.h"
#include "engine/StreamSet.h"
#include "net/BatchReceiver.h"
#include "net/BatchSender.h"

namespace tools::relay {

// The files a relay writes, each created at the start so that a path that cannot be written
// is known before the run: the truth file, --record-in and --write.
struct RelayFiles {
    // The files of `options`, or why one cannot be made, in one line naming its option.
    static std::variant<RelayFiles, std::string> create(const RelayOptions& options);

    // Closes them all; false if one could not be written in full (each has said why).
    bool finish();

    std::unique_ptr<TruthFile> truth;
    std::optional<Recording> record_in;
    std::optional<Recording> record_out;
};

// The relay live: its sockets (one net::BatchReceiver per --listen), the Relay and its outbox
// and streams run by engine::run on the monotonic clock on a thread of its own, which sleeps
// until a socket is readable or something falls due (or with --busy-poll spins). What one
// read gives goes out in one batch as soon as that read is done. The truth file follows the
// run from a thread of its own. Construction throws std::system_error when the system has no
// socket, timer or thread to give. Used from one thread; the status calls from any.
class LiveRelay {
public:
    // The relay of `options`, running, or why it cannot run: a file it cannot create or a port
    // it cannot listen on, in one line naming the option.
    static std::variant<std::unique_ptr<LiveRelay>, std::string> start(const RelayOptions& options);
    LiveRelay(const LiveRelay&) = delete;
    LiveRelay& operator=(const LiveRelay&) = delete;
    ~LiveRelay();

    // Stops the run: what waits in the sockets is read and sent, what a fault still holds is
    // never sent, and the files are closed. False if a file could not be written in full.
    // Safe to call again.
    bool finish();

    std::vector<StatusRow> status_rows() const { return _relay->status_rows(); }
    const Relay& relay() const { return *_relay; }

    // The run thread's name, as `top -H` and /proc show it.
    static constexpr const char* thread_name = "trackgen-relay";

private:
    class Sockets;

    LiveRelay(const RelayOptions& options, RelayFiles files);
    void _run();

    RelayFiles _files;
    engine::SendRecord _record;
    engine::LiveClock _clock;
    net::SendSocket _socket;
    engine::Outbox _outbox;
    engine::StreamSet _streams;
    std::unique_ptr<Relay> _relay;
    std::unique_ptr<Sockets> _sockets;
    std::thread _thread;
    std::optional<bool> _finished;
};

// The relay offline (--read): every datagram of the capture, at its time there, through the
// same Relay on a virtual clock, into the --write capture; the truth file is written as it
// goes. Ends once the capture has and nothing it sent is still delayed. Gives the relay's
// figures, or why it could not run (a file that cannot be read or created, in one line naming
// its option); a capture damaged part way is relayed up to the damage, which `damage` names.
struct CaptureRelayed {
    std::map<std::string, std::uint64_t, std::less<>> malformed_reasons;
    std::optional<std::string> damage;  // of the capture read
    bool written = true;                // every file written in full
};
std::variant<CaptureRelayed, std::string> relay_capture(const RelayOptions& options);

}  // namespace tools::relay
