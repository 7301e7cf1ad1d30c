#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SendOptions.h"
#include "SendStatus.h"
#include "common/TruthFile.h"
#include "engine/Engine.h"
#include "wire/Encoders.h"

namespace tools::send {

// The sender's streams: one stream per camera, each at the chosen rate with a counter of its
// own, to every destination (camera k of the text format at PORT+k-1); or, with --replay,
// one stream of the capture's payloads on the capture's timeline. A destination whose
// drift differs has a stream of its own.
std::vector<engine::StreamSettings> stream_settings(const SendOptions& options);

// What camera `camera`'s encoder (from 0) is made from: FreeD camera ID and OpenTrackIO source
// number counted on from the first camera's, and the lens encoders between the limits the
// lens moves in.
wire::EncoderSettings encoder_settings(const SendOptions& options, std::size_t camera);

// The sender's streams on the engine. They run from construction until `stop`, or until a
// replay ends. Construction throws std::system_error when the system has no socket, timer
// or thread to give.
class SendSession {
public:
    // With a truth file, every datagram is written to it. `finished` runs on the engine's
    // thread once the streams have ended and everything was sent (only a replay ends); it
    // must not block.
    SendSession(const SendOptions& options, std::unique_ptr<TruthFile> truth,
                std::function<void()> finished = {});
    SendSession(const SendSession&) = delete;
    SendSession& operator=(const SendSession&) = delete;

    // Stops the engine, then writes the rest of the truth file. False if that file could not
    // be written in full.
    bool stop();

    // The status table's rows: a row per stream and destination, in the streams' order.
    // Safe while the engine runs.
    std::vector<StatusRow> status_rows() const;
    // The counts of every stream and destination added up.
    Totals totals() const;

    // One line for each destination the system took not one datagram for, though some fell
    // due: "nosuch.invalid:5000: nothing sent; the name never resolved", or "...; the system
    // refused every datagram". What faults drop was never due, and the network's losses are
    // not seen here: neither makes a destination unserved.
    std::vector<std::string> unserved() const;

private:
    std::unique_ptr<engine::Engine> _engine;
    std::unique_ptr<TruthFile> _truth;  // written from the engine's record until `stop`
};

}  // namespace tools::send
