#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "wire/StreamEncoder.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Sample.h"

namespace wire::opentrackio {

struct SourceSettings {
    Encoding encoding = Encoding::json;
    core::Rate rate;                  // num 0: unknown, and the samples carry no rate nor timecode
    std::uint32_t source_number = 1;  // 1-200
    std::optional<std::string> source_id;  // "urn:uuid:..." in lower case; empty: a random one
    std::size_t segment_size = max_segment_payload;  // 1 to `max_segment_payload`
    ProtocolVersion version = ProtocolVersion::v1_0_1;
    FieldSet fields = FieldSet::recommended;
    std::optional<std::uint64_t> seed;  // of the identifiers; empty: from std::random_device
    // What timing.sampleTimestamp adds to each sample's due time on the real-time clock (UTC),
    // in seconds: TAI − UTC for PTP's timescale, which receivers locked to PTP count in; 0
    // leaves it UTC. The timecode is the time of day in UTC either way.
    std::int64_t timestamp_offset_s = 0;
    core::ChannelLimits foclen_limits = core::default_limits(core::channel_index("foclen"));
    core::ChannelLimits focdist_limits = core::default_limits(core::channel_index("focdist"));
};

// Empty, or a one-line reason why a stream cannot have these settings.
std::optional<std::string> settings_problem(const SourceSettings& settings);

// OpenTrackIO as a stream: each sample is one payload (`build_sample`) in as many datagrams as
// its segments, numbered by the sample's index from the version's first sequence number
// (wrapping at 16 bits in the header, at 32 in timing.sequenceNumber). The static block rides
// in the first sample and in every sample about 2 s after the last that carried it, so there
// is no separate constants message (with the recommended fields; the other sets draw it, or not,
// per sample). With `pitfalls` each sample is its case's (`pitfall_place` of its index): a
// case of another version is named and summed as that version, and one whose packets go last
// segment first is cut into three segments (fewer bytes each if --segment-size asks) and sent
// with the last one first. The sample and source identifiers, and the fields the sets draw, come
// from a random generator the stream holds: a seeded stream gives the same bytes every run.
// Settings must pass `settings_problem`, else the constructor throws std::invalid_argument with its
// reason.
class OpenTrackIoStream final : public wire::StreamEncoder {
public:
    explicit OpenTrackIoStream(SourceSettings settings);

    std::string_view name() const override { return "opentrackio"; }
    // As the field set places the channels: see `carries_channel`.
    bool carries(std::size_t channel) const override;
    wire::Encoded sample(const wire::SampleInput& input, wire::Meaning meaning) override;

    const std::string& source_id() const { return _source_id; }

private:
    SourceSettings _settings;
    std::mt19937_64 _random;
    std::string _source_id;
    std::uint64_t _static_period;  // samples between static blocks
    // The index from which the next sample carries it, or at an unknown rate the time.
    std::optional<std::uint64_t> _next_static;
};

}  // namespace wire::opentrackio
