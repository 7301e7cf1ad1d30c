#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SendOptions.h"
#include "TruthFile.h"
#include "engine/Engine.h"

// The sender's streams on the engine: one stream per camera, each at the chosen rate with a
// counter of its own, to every destination (camera k of the text format at PORT+k-1). The
// streams run from construction until `stop`. Construction throws std::system_error when the
// system has no socket, timer or thread to give.
class SendSession {
public:
    // With a truth file, every datagram is written to it.
    SendSession(const SendOptions& options, std::unique_ptr<TruthFile> truth);
    SendSession(const SendSession&) = delete;
    SendSession& operator=(const SendSession&) = delete;

    // Stops the engine, then writes the rest of the truth file. False if that file could not
    // be written in full.
    bool stop();

    struct DestinationCount {
        std::string destination;
        std::uint64_t sent;
    };
    struct StreamLine {
        std::size_t camera;  // from 1
        Engine::StreamStatus status;
        std::vector<DestinationCount> sent;
    };
    std::vector<StreamLine> status() const;

private:
    std::unique_ptr<Engine> _engine;
    std::unique_ptr<TruthFile> _truth;  // written from the engine's record until `stop`
};
