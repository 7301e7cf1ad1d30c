#pragma once

#include "wire/StreamEncoder.h"

namespace wire::text {

// The text format as a stream: a parameters message per sample, numbered by the stream's
// own counter, and a constants message every second with the frame's default chip size.
// Every channel has its item in the parameters message.
class TextStream final : public wire::StreamEncoder {
public:
    std::string_view name() const override { return "text"; }
    bool carries(std::size_t /*channel*/) const override { return true; }
    wire::Encoded sample(const wire::SampleInput& input, wire::Meaning meaning) override;
    std::int64_t constants_interval_ns() const override { return 1'000'000'000; }
    wire::Encoded constants(wire::Meaning meaning) override;

private:
    const core::FrameSnapshot _defaults = core::TrackingFrame().snapshot();
};

}  // namespace wire::text
