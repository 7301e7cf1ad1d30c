#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>

#include "core/TrackingFrame.h"
#include "engine/CameraModel.h"
#include "wire/Observation.h"

namespace tools::relay {

// An input stream's recent samples, as they were received, read back at any time as the
// channels' values: what the relay re-times (--rate) and what its value faults read, the
// sample of now and, for a delay, those before it. Times are seconds on one clock, the
// caller's (values_at's `clock_seconds`; its `stream_seconds` is not used). A channel a sample
// does not carry reads as `absent`; an angle moves the shorter way round.
//
// Bounded: it keeps at most `kept` samples (at least 2), the newest; with a horizon, also none
// older than the newest less the horizon but the one just before it, which a read at the
// horizon interpolates from. A read before the oldest kept gives the oldest. Plain data, one
// thread at a time.
class ReceivedSamples final : public engine::ChannelSource {
public:
    enum class Reading {
        // Linearly between the samples either side of the time, on their received times; the
        // first before them all, the newest after it.
        between,
        // The newest received at or before the time, held.
        held,
        // One input interval behind: from the sample before the newest at or before the time
        // to it, over the time after it as long as the interval between them (then held).
        behind,
    };

    ReceivedSamples(Reading reading, double absent, std::size_t kept, double horizon_s = 0.0);

    // A sample received at `at_s`, no earlier than the one before it.
    void add(const wire::ChannelValues& values, double at_s, std::string dropped = {});

    bool empty() const { return _samples.empty(); }
    // Which channels the newest sample carries.
    bool carries(std::size_t channel) const;
    // What the newest sample's target has no place for, as the relay names it: "k1,k2".
    const std::string& dropped() const { return _dropped; }

    std::array<double, core::channel_count> values_at(double clock_seconds,
                                                      double stream_seconds) const override;

private:
    struct Received {
        wire::ChannelValues values{};
        double at_s = 0.0;
    };

    // `from` moved `fraction` of the way to `to`, channel by channel.
    std::array<double, core::channel_count> _mixed(const Received& from, const Received& to,
                                                   double fraction) const;

    Reading _reading;
    double _absent;
    std::size_t _kept;
    double _horizon_s;
    std::deque<Received> _samples;
    std::string _dropped;
};

}  // namespace tools::relay
