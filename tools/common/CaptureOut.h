#pragma once

#include <optional>
#include <span>
#include <string>

#include "capture/PcapWriter.h"
#include "engine/Clock.h"
#include "net/BatchSender.h"
#include "net/Endpoint.h"

namespace tools {

// Where a run on a virtual clock sends: a capture file (--write), each datagram a record at
// the clock's time on the real-time scale, from `from` to its destination, as a system that
// sent it then would have. The first write that fails ends it: that datagram and every later
// one is not taken, and failure() says why. Used from the run's thread.
class CaptureOut final : public net::Transport {
public:
    // Writes to `writer` (which it closes in close()) at `clock`'s times; both must outlive it.
    CaptureOut(capture::PcapWriter& writer, const engine::Clock& clock, net::Endpoint from)
        : _writer(writer), _clock(clock), _from(from) {}

    void send(std::span<net::OutDatagram> datagrams) override;
    net::Endpoint local() const override { return _from; }

    // Closes the file; why the capture could not be written in full, if it could not.
    std::optional<std::string> close();
    const std::optional<std::string>& failure() const { return _failure; }

private:
    capture::PcapWriter& _writer;
    const engine::Clock& _clock;
    net::Endpoint _from;
    std::optional<std::string> _failure;
};

}  // namespace tools
