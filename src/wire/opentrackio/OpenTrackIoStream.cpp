/*
 * Turns a stream of timed inputs into the datagrams of OpenTrackIO samples. The constructor
 * refuses bad settings and fixes the source's identity; `sample` then fills a context, has the
 * payload built from it and cuts that into packets. Calls share `_random` and `_next_static`,
 * which each sample may change, so they must not overlap, and a seeded stream repeats only when
 * its samples are asked for in the same order.
 */
#include "wire/opentrackio/OpenTrackIoStream.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "wire/opentrackio/Timecode.h"

namespace wire::opentrackio {

namespace {

// The constructor turns this into samples, rounded to the nearest: at 24000/1001, (96000 + 1001) /
// 2002 gives 48. At 1/10 the division gives 0, so the floor of 1 puts the static fields in each
// sample.
constexpr std::uint64_t static_interval_s = 2;

std::mt19937_64 random_from(std::optional<std::uint64_t> seed) {
    if (seed) {
        return std::mt19937_64(*seed);
    }
    std::random_device device;
    return std::mt19937_64((std::uint64_t(device()) << 32) | device());
}

}  // namespace

// Returns the first problem found, or nothing when the settings hold. A rate of 0 over 1 passes
// and means no fixed rate; a denominator of 0 does not, which the constructor's division relies
// on.
std::optional<std::string> settings_problem(const SourceSettings& settings) {
    if (settings.rate.num > largest_rational_num || settings.rate.den < 1 ||
        settings.rate.den > largest_rational_den) {
        return "rate " + std::to_string(settings.rate.num) + "/" +
               std::to_string(settings.rate.den) + " is not a fraction of 0-" +
               std::to_string(largest_rational_num) + " over 1-" +
               std::to_string(largest_rational_den);
    }
    if (settings.source_number < lowest_source_number ||
        settings.source_number > highest_source_number) {
        return "source number " + std::to_string(settings.source_number) + " is not 1-200";
    }
    if (settings.source_id) {
        auto id = parse_source_id(*settings.source_id);
        if (auto* reason = std::get_if<std::string>(&id)) {
            return *reason;
        }
    }
    if (settings.segment_size < 1 || settings.segment_size > max_segment_payload) {
        return "segment size " + std::to_string(settings.segment_size) + " is not 1-" +
               std::to_string(max_segment_payload);
    }
    return std::nullopt;
}

// The seed is read from `_settings`, as the parameter has been moved from by then; this needs
// `_settings` declared before `_random` in the class.
OpenTrackIoStream::OpenTrackIoStream(SourceSettings settings)
    : _settings(std::move(settings)), _random(random_from(_settings.seed)) {
    if (auto problem = settings_problem(_settings)) {
        throw std::invalid_argument(*problem);
    }
    _source_id = _settings.source_id ? *_settings.source_id : random_urn(_random);
    // Samples in about 2 s, at least one.
    _static_period = std::max<std::uint64_t>(
        1, (2 * static_interval_s * _settings.rate.num + _settings.rate.den) /
               (2 * _settings.rate.den));
}

bool OpenTrackIoStream::carries(std::size_t channel) const {
    return carries_channel(_settings.fields, channel);
}

wire::Encoded OpenTrackIoStream::sample(const wire::SampleInput& input, wire::Meaning meaning) {
    SampleContext context;
    context.rate = _settings.rate;
    // The cast keeps the low 32 bits, so the number wraps to 0 after 4294967295.
    context.sequence = std::uint32_t(first_sequence_number(_settings.version) + input.index);
    context.utc_ns = input.due_realtime_ns;
    context.timestamp_offset_s = _settings.timestamp_offset_s;
    context.sample_id = random_urn(_random);
    context.source_id = _source_id;
    context.source_number = _settings.source_number;
    context.version = _settings.version;
    context.fields = _settings.fields;
    const Pitfall* pitfall = nullptr;
    if (context.fields == FieldSet::pitfalls) {
        context.pitfall = pitfall_place(input.index, _settings.rate);
        pitfall = &pitfalls()[context.pitfall.pitfall];
        // Changed in the context, so that the payload and its packets are made for the same
        // version; the sequence number above still starts from the configured one.
        if (pitfall->other_version) {
            context.version = _settings.version == ProtocolVersion::v1_0_1
                                  ? ProtocolVersion::v1_0_0
                                  : ProtocolVersion::v1_0_1;
        }
    } else if (context.fields != FieldSet::recommended) {
        // One number from the stream's engine seeds this sample's draws; `recommended` and
        // `pitfalls` take none here.
        context.draw = _random();
    }
    context.tracker = input.tracker;
    context.foclen_limits = _settings.foclen_limits;
    context.focdist_limits = _settings.focdist_limits;
    // `_next_static` holds nanoseconds in this branch and a sample index in the other. Empty, it
    // makes the first sample carry the static fields.
    if (_settings.rate.num == 0) {
        // No rate to count samples by: by the samples' own times instead.
        context.with_static = !_next_static || input.due_realtime_ns >= std::int64_t(*_next_static);
        if (context.with_static) {
            _next_static = std::uint64_t(input.due_realtime_ns) + static_interval_s * 1'000'000'000;
        }
    } else {
        // With a period of 50 the static fields go out at 0, 50 and 100. Should index 50 be
        // skipped, 51 carries them and the next are due at 101.
        context.with_static = !_next_static || input.index >= *_next_static;
        if (context.with_static) {
            _next_static = input.index + _static_period;
        }
    }

    BuiltSample built = build_sample(input.values, context, _settings.encoding);
    wire::Encoded encoded;
    std::size_t segment_size = _settings.segment_size;
    const bool last_first =
        pitfall != nullptr && pitfall->packets == PitfallPackets::last_segment_first;
    if (last_first) {
        constexpr std::size_t segments = 3;
        // A third of the payload, rounded up: 1000 bytes give 334, so 334, 334 and 332. The
        // configured size stays the ceiling, so a small one yields more than three segments, and
        // the floor of 1 covers an empty payload.
        segment_size = std::clamp<std::size_t>((built.payload.size() + segments - 1) / segments, 1,
                                               segment_size);
    }
    // The packets get the low 16 bits of the sequence number, so 65536 becomes 0 there.
    encoded.datagrams = packets(built.payload, _settings.encoding, std::uint16_t(context.sequence),
                                segment_size, context.version);
    if (last_first) {
        // Segments 1, 2, 3 become 3, 1, 2. There must be at least one datagram, as `end() - 1` is
        // not valid on an empty vector.
        std::rotate(encoded.datagrams.begin(), encoded.datagrams.end() - 1,
                    encoded.datagrams.end());
    }
    // The sample's meaning comes with its fields, at next to no cost beside the payload's.
    if (meaning == wire::Meaning::include) {
        encoded.meaning = std::move(built.meaning);
    }
    encoded.adjustment = std::move(built.adjustment);
    return encoded;
}

}  // namespace wire::opentrackio
