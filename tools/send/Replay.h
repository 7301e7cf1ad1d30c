#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Options.h"
#include "core/Rate.h"
#include "engine/Timetable.h"
#include "wire/StreamEncoder.h"

namespace tools::send {

// A capture's UDP payloads sent again byte for byte with their original spacing: the
// datagrams read from the file, the timeline that spaces them and the encoder that hands
// them to the engine as a stream's samples.

// The UDP datagrams of a capture file to send again, in the file's order.
struct ReplayCapture {
    std::vector<std::string> payloads;
    // Each datagram's capture time after the first's, in nanoseconds, never less than the
    // one before: a datagram the file holds out of time order goes right after the one
    // before it.
    std::vector<std::int64_t> offsets_ns;
    // Empty, or where the file is damaged, in one line, when it ends in the middle of a
    // record; the whole datagrams before the damage are above.
    std::optional<std::string> damage;
};

// The datagrams of the capture at `path`, only those to UDP destination port `port` when
// given; or why there are none to send, in one line: the file cannot be read, is not a
// capture, holds no UDP datagram (to that port), or is damaged before its first.
std::variant<ReplayCapture, std::string> read_replay(const std::string& path,
                                                     std::optional<std::uint16_t> port);

// How a capture is sent again.
struct ReplayPlan {
    std::shared_ptr<const ReplayCapture> capture;
    double speed = 1.0;  // the original spacing is divided by this
    // From the start again after the last datagram, one mean interval later. Needs a capture
    // that spans some time.
    bool loop = false;
};

// --replay with --speed, --filter-port and --loop, once the rest of the command line is good:
// the capture read and how it is sent, or a one-line reason naming the option at fault.
std::variant<ReplayPlan, std::string> read_replay_plan(const CommandLine& line);

// When the capture's datagrams go: each at its offset in the capture, divided by the speed,
// and without a loop none after the last.
engine::Timeline replay_timeline(const ReplayPlan& plan, core::Rate rate);

// The format "replay": sample n is the capture's datagram n (counted over again from 0 in
// each loop) as it was, meaning a sample with sequence n and nothing else.
class ReplayStream : public wire::StreamEncoder {
public:
    explicit ReplayStream(std::shared_ptr<const ReplayCapture> capture);

    std::string_view name() const override { return "replay"; }
    // The capture's bytes hold no value of this run's channels.
    bool carries(std::size_t /*channel*/) const override { return false; }
    wire::Encoded sample(const wire::SampleInput& input, wire::Meaning meaning) override;

private:
    std::shared_ptr<const ReplayCapture> _capture;
};

}  // namespace tools::send
