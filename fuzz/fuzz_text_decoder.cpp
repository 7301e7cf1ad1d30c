// The text format's decoder on any bytes. Promises: a refusal names one of
// wire::text::fault_reasons with a printable one-line detail; the format is canonical, so
// whatever is accepted encodes back to the very same bytes; and the other way round, the
// input's bytes taken as a snapshot's numbers encode to messages that decode to those numbers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <variant>

#include "Check.h"
#include "wire/text/Decoder.h"
#include "wire/text/Encoder.h"

namespace {

using Kind = wire::Observation::Kind;

void check_refusal(const wire::Fault& fault, std::string_view input) {
    const auto& reasons = wire::text::fault_reasons;
    fuzz::expect(std::find(reasons.begin(), reasons.end(), fault.reason) != reasons.end(),
                 "the reason is one of fault_reasons", input);
    fuzz::expect_reason(fault.detail, input);
}

// The snapshot that gives `observation` when encoded.
core::FrameSnapshot snapshot_of(const wire::Observation& observation, std::string_view input) {
    core::FrameSnapshot snapshot;
    if (observation.kind == Kind::constants) {
        fuzz::expect(observation.chip_size.has_value(), "constants carry the chip size", input);
        snapshot.chip_size_x = observation.chip_size->x;
        snapshot.chip_size_y = observation.chip_size->y;
        return snapshot;
    }
    fuzz::expect(observation.sequence.has_value(), "parameters carry the counter", input);
    snapshot.counter = *observation.sequence;
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        fuzz::expect(observation.values[i].has_value(), "parameters carry every channel", input);
        snapshot.values[i] = *observation.values[i];
    }
    return snapshot;
}

std::string message_of(Kind kind, const core::FrameSnapshot& snapshot) {
    return kind == Kind::constants ? wire::text::constants_message(snapshot)
                                   : wire::text::parameters_message(snapshot);
}

// Equal as the text carries them: the same bits, or both NaN (the text drops a NaN's sign
// and payload).
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The first bytes of the input as the numbers of a snapshot (zeros where it runs out).
core::FrameSnapshot snapshot_from_bytes(std::string_view input) {
    constexpr std::size_t words = core::channel_count + 3;  // the channels, counter, chip x and y
    std::array<std::uint64_t, words> bits{};
    if (!input.empty()) {
        std::memcpy(bits.data(), input.data(), std::min(input.size(), sizeof bits));
    }
    core::FrameSnapshot snapshot;
    std::memcpy(snapshot.values.data(), bits.data(), sizeof snapshot.values);
    snapshot.counter = bits[core::channel_count];
    std::memcpy(&snapshot.chip_size_x, &bits[core::channel_count + 1], sizeof(double));
    std::memcpy(&snapshot.chip_size_y, &bits[core::channel_count + 2], sizeof(double));
    return snapshot;
}

void check_encoded_reads_back(const core::FrameSnapshot& sent, std::string_view input) {
    for (const Kind kind : {Kind::sample, Kind::constants}) {
        const std::string datagram = message_of(kind, sent);
        const wire::Decoded decoded = wire::text::decode(datagram);
        const auto* observation = std::get_if<wire::Observation>(&decoded);
        fuzz::expect(observation != nullptr, "the decoder takes what the encoder writes", datagram);
        fuzz::expect(observation->kind == kind, "the message reads back as its kind", datagram);
        const core::FrameSnapshot read = snapshot_of(*observation, datagram);
        if (kind == Kind::constants) {
            fuzz::expect(same(read.chip_size_x, sent.chip_size_x) &&
                             same(read.chip_size_y, sent.chip_size_y),
                         "the chip size reads back as sent", input);
            continue;
        }
        fuzz::expect(read.counter == sent.counter, "the counter reads back as sent", input);
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            fuzz::expect(same(read.values[i], sent.values[i]), "a channel reads back as sent",
                         input);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    const wire::Decoded decoded = wire::text::decode(input);
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        check_refusal(*fault, input);
    } else {
        const auto& observation = std::get<wire::Observation>(decoded);
        fuzz::expect(message_of(observation.kind, snapshot_of(observation, input)) == input,
                     "an accepted datagram encodes back to the same bytes", input);
    }
    check_encoded_reads_back(snapshot_from_bytes(input), input);
    return 0;
}
