#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// Sample n's offset from the stream's start: datagram n's offset divided by the speed, then
// none (without a loop). Computed from n alone, so no rounding builds up over loops.
std::function<std::optional<std::int64_t>(std::uint64_t n)> replay_timeline(const ReplayPlan& plan);

// The format "replay": sample n is the capture's datagram n (counted over again from 0 in
// each loop) as it was, meaning a sample with sequence n and nothing else.
class ReplayStream : public wire::StreamEncoder {
public:
    explicit ReplayStream(std::shared_ptr<const ReplayCapture> capture);

    std::string_view name() const override { return "replay"; }
    wire::Encoded sample(const wire::SampleInput& input) override;

private:
    std::shared_ptr<const ReplayCapture> _capture;
};

}  // namespace tools::send
