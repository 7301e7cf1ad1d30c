#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "net/BatchSender.h"
#include "net/Endpoint.h"

// A transport that keeps what it is given instead of sending it: each datagram with an address
// is taken, at the clock's time, and kept with where it went, so that a test reads a run's
// output exactly, with no socket and no waiting.
class CollectingTransport final : public net::Transport {
public:
    struct Sent {
        std::int64_t sent_ns;
        net::Endpoint to;
        std::string bytes;
    };

    explicit CollectingTransport(const engine::Clock& clock) : _clock(clock) {}

    void send(std::span<net::OutDatagram> datagrams) override {
        for (net::OutDatagram& datagram : datagrams) {
            datagram.sent_ns = _clock.now_ns();
            datagram.taken = datagram.to.has_value();
            if (datagram.to) {
                sent.push_back({datagram.sent_ns, net::Endpoint::of(*datagram.to),
                                std::string(datagram.bytes)});
            }
        }
    }
    net::Endpoint local() const override { return {0x7f000001, 49152}; }

    std::vector<Sent> sent;

private:
    const engine::Clock& _clock;
};
