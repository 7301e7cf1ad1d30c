/*
 * Takes a payload encoding as a parameter and tests it in both directions, keeping no state
 * between calls. One direction decodes the raw input and inspects whichever alternative of the
 * result comes back, fault or observation. The other turns the same input into a sample, decodes
 * the built payload and compares the two observations through the same() overloads. The first
 * check that does not hold ends the process in fuzz::expect, so code after an expect may rely on
 * its condition.
 */
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <variant>

#include "Check.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/opentrackio/Sample.h"

// What fuzz_opentrackio_json and fuzz_opentrackio_cbor check of a sample's payload in their
// encoding. Promises: a refusal names one of wire::opentrackio::fault_reasons with a printable
// one-line detail; an accepted sample's numbers are finite and its lens encoders lie in
// 0..1. The other way round, the input's bytes taken as channel values and a context build a
// sample whose payload decodes to what build_sample says it means.
namespace fuzz {

// Equal as a decoder gives them: the same bits, or both NaN.
inline bool same(double a, double b) {
    // Comparing bits tells 0.0 from -0.0, which == would call equal; the NaN test comes first
    // because NaNs may differ in their payload bits.
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Once has_value() agrees, testing `a` alone guards both dereferences.
inline bool same(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// Goes field by field so that the doubles pass through same(); a plain == would call two NaN
// readings different.
inline bool same(const wire::Observation& a, const wire::Observation& b) {
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        if (!same(a.values[i], b.values[i])) {
            return false;
        }
    }
    const bool chips = a.chip_size.has_value() == b.chip_size.has_value() &&
                       (!a.chip_size || (same(a.chip_size->x, b.chip_size->x) &&
                                         same(a.chip_size->y, b.chip_size->y)));
    // The readings inside are optional too, so a missing zoom differs from a zoom of 0.0.
    const bool encoders = a.encoders.has_value() == b.encoders.has_value() &&
                          (!a.encoders || (same(a.encoders->zoom, b.encoders->zoom) &&
                                           same(a.encoders->focus, b.encoders->focus) &&
                                           same(a.encoders->iris, b.encoders->iris)));
    return a.kind == b.kind && a.sequence == b.sequence && chips && encoders &&
           a.user_bits == b.user_bits && a.timestamp == b.timestamp && a.identity == b.identity;
}

inline void check_decoded(std::string_view input, wire::opentrackio::Encoding encoding) {
    const wire::Decoded decoded = wire::opentrackio::decode_payload(input, encoding);
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        const auto& reasons = wire::opentrackio::fault_reasons;
        expect(std::find(reasons.begin(), reasons.end(), fault->reason) != reasons.end(),
               "the reason is one of fault_reasons", input);
        expect_reason(fault->detail, input);
        return;
    }
    // Relies on the return above: std::get throws if the variant holds the fault.
    const auto& observation = std::get<wire::Observation>(decoded);
    for (const std::optional<double>& value : observation.values) {
        expect(!value || std::isfinite(*value), "a channel read is finite", input);
    }
    if (observation.chip_size) {
        expect(std::isfinite(observation.chip_size->x) && std::isfinite(observation.chip_size->y),
               "a chip size read is finite", input);
    }
    if (observation.encoders) {
        for (const auto& reading : {observation.encoders->zoom, observation.encoders->focus,
                                    observation.encoders->iris}) {
            // No isfinite is needed here, since NaN fails both comparisons and an infinity falls
            // outside the bounds.
            expect(!reading || (*reading >= 0.0 && *reading <= 1.0), "a lens encoder lies in 0..1",
                   input);
        }
    }
}

// The input's bytes as channel values and a sample's context, zeros where it runs out.
inline void check_built(std::string_view input, wire::opentrackio::Encoding encoding) {
    // One word per channel, then one for sequence and source number, one for the time and one for
    // the flags.
    constexpr std::size_t words = core::channel_count + 3;
    std::array<std::uint64_t, words> bits{};
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!input.empty()) {
        std::memcpy(bits.data(), input.data(), std::min(input.size(), sizeof bits));
    }
    std::array<double, core::channel_count> values{};
    // Copies bits instead of converting numbers, so NaN, infinities and subnormals reach
    // build_sample as well.
    std::memcpy(values.data(), bits.data(), sizeof values);
    wire::opentrackio::SampleContext context;
    context.sequence = static_cast<std::uint32_t>(bits[core::channel_count]);
    context.source_number = static_cast<std::uint32_t>(bits[core::channel_count] >> 32);
    context.utc_ns = static_cast<std::int64_t>(bits[core::channel_count + 1]);
    const std::uint64_t flags = bits[core::channel_count + 2];
    // Adding 1 keeps both parts of the rate above zero: num is 1 to 65536 and den 1 to 1024, so
    // all-zero flags give 1/1.
    context.rate.num = 1 + (flags & 0xFFFFU);
    context.rate.den = 1 + ((flags >> 16) & 0x3FFU);
    context.with_static = (flags & (1ULL << 32)) != 0;
    context.version = (flags & (1ULL << 33)) != 0 ? wire::opentrackio::ProtocolVersion::v1_0_0
                                                  : wire::opentrackio::ProtocolVersion::v1_0_1;
    // Two bits index the table, so field_sets must keep at least four entries.
    context.fields = wire::opentrackio::field_sets[(flags >> 34) & 3U];
    context.draw = flags >> 36;
    context.sample_id = "urn:uuid:00000000-0000-4000-8000-000000000001";
    context.source_id = "urn:uuid:00000000-0000-4000-8000-000000000002";
    const wire::opentrackio::BuiltSample built =
        wire::opentrackio::build_sample(values, context, encoding);
    const wire::Decoded decoded = wire::opentrackio::decode_payload(built.payload, encoding);
    const auto* observation = std::get_if<wire::Observation>(&decoded);
    expect(observation != nullptr, "the decoder takes what build_sample writes", built.payload);
    // Compared with `meaning` and not with `values`, because build_sample may adjust what it is
    // given, and `values` can hold NaN, which no decoded channel may.
    expect(same(*observation, built.meaning), "a built sample decodes to what it means",
           built.payload);
    expect(built.adjustment.empty() || is_printable_line(built.adjustment),
           "the adjustment note is one printable line", input);
}

}  // namespace fuzz
