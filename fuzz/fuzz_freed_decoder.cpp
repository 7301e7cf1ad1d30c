// FreeD D1 on any bytes. Promises: a refusal names one of wire::freed::fault_reasons with a
// printable one-line detail; an accepted datagram is 29 bytes that encode back exactly from
// the fields read, and its observation holds those fields in their units. The input's bytes
// also drive the encoding side: as fields they read back unchanged, and as channel values
// mapped for any profile (map_channels, edge_channels) they give fields within their ranges
// and a printable note, however wild the numbers.
#include <algorithm>
#include <array>
#include <cstring>
#include <variant>

#include "Check.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"

namespace {

// The reason must match a list entry exactly, so a new reason has to be added to fault_reasons
// before the decoder may return it.
void check_refusal(const wire::Fault& fault, std::string_view input) {
    const auto& reasons = wire::freed::fault_reasons;
    fuzz::expect(std::find(reasons.begin(), reasons.end(), fault.reason) != reasons.end(),
                 "the reason is one of fault_reasons", input);
    fuzz::expect_reason(fault.detail, input);
}

// Shared by the decoding and mapping checks. Zoom and focus are held to an upper limit alone, and
// camera_id and spare are not looked at.
bool in_range(const wire::freed::Message& message) {
    const auto signed_ok = [](std::int32_t raw) {
        return raw >= wire::freed::raw_min && raw <= wire::freed::raw_max;
    };
    return signed_ok(message.pan) && signed_ok(message.tilt) && signed_ok(message.roll) &&
           signed_ok(message.x) && signed_ok(message.y) && signed_ok(message.z) &&
           message.zoom <= wire::freed::encoder_max && message.focus <= wire::freed::encoder_max;
}

void check_accepted(const wire::freed::Message& message, std::string_view input) {
    fuzz::expect(in_range(message), "the fields read lie in their ranges", input);
    // Comparing whole datagrams also covers bytes that no field carries: if read() accepted two
    // different datagrams as the same message, at least one of them would fail here.
    fuzz::expect(wire::freed::encode(message) == input,
                 "the fields read encode back to the same bytes", input);
    const wire::Observation observation = wire::freed::observation_of(message);
    // An absent channel compares unequal to a number, so this demands that pan and z are present
    // too. The equality is exact, with no tolerance, because both sides should come from the same
    // division.
    fuzz::expect(observation.values[core::channel_index("pan")] ==
                         message.pan / wire::freed::angle_units_per_degree &&
                     observation.values[core::channel_index("z")] ==
                         message.z / wire::freed::position_units_per_metre,
                 "the observation holds the fields in degrees and metres", input);
    // These are raw counts, not the 0..1 readings of OpenTrackIO; a double holds a 24-bit count
    // exactly. `encoders` is tested first because the rest dereferences it.
    fuzz::expect(observation.encoders && observation.encoders->zoom == double(message.zoom) &&
                     observation.encoders->focus == double(message.focus),
                 "the observation holds the lens counts", input);
    fuzz::expect(observation.user_bits == message.spare, "the observation holds the spare", input);
}

// Up to `count` 8-byte words from the input at `word` on, zeros where it runs out.
template <std::size_t count>
std::array<std::uint64_t, count> words_at(std::string_view input, std::size_t word) {
    std::array<std::uint64_t, count> words{};
    // Clamping the start to the input's size keeps the subtraction on the next line from wrapping.
    // For 20 bytes and word 1, start is 8 and length at most 12: one full word, then half a word
    // padded with zeros. At word 5, start is 20 and nothing is copied.
    const std::size_t start = std::min(input.size(), word * 8);
    const std::size_t length = std::min(input.size() - start, sizeof words);
    if (length > 0) {
        std::memcpy(words.data(), input.data() + start, length);
    }
    return words;
}

// Fills the message straight from the input, whether or not the input was a valid datagram, so
// encode() meets field values that random bytes would seldom carry past the decoder.
void check_fields_read_back(std::string_view input) {
    const auto w = words_at<5>(input, 0);
    wire::freed::Message message;
    message.camera_id = static_cast<std::uint8_t>(w[0]);
    // Fields sharing a word start 24 bits apart: pan at bit 8 and tilt at bit 32 here, bits 0 and
    // 24 in the words that follow.
    message.pan = wire::freed::signed_24(static_cast<std::uint32_t>(w[0] >> 8));
    message.tilt = wire::freed::signed_24(static_cast<std::uint32_t>(w[0] >> 32));
    message.roll = wire::freed::signed_24(static_cast<std::uint32_t>(w[1]));
    message.x = wire::freed::signed_24(static_cast<std::uint32_t>(w[1] >> 24));
    message.y = wire::freed::signed_24(static_cast<std::uint32_t>(w[2]));
    message.z = wire::freed::signed_24(static_cast<std::uint32_t>(w[2] >> 24));
    // The mask keeps the count within encoder_max, as in_range demands of a message.
    message.zoom = static_cast<std::uint32_t>(w[3]) & wire::freed::encoder_max;
    message.focus = static_cast<std::uint32_t>(w[3] >> 24) & wire::freed::encoder_max;
    message.spare = static_cast<std::uint16_t>(w[4]);
    const std::string datagram = wire::freed::encode(message);
    const auto read = wire::freed::read(datagram);
    // holds_alternative comes first so that a refusal is reported as a broken promise instead of
    // std::get throwing.
    fuzz::expect(std::holds_alternative<wire::freed::Message>(read) &&
                     std::get<wire::freed::Message>(read) == message,
                 "the fields encoded read back unchanged", datagram);
}

void check_mapping(std::string_view input) {
    if (input.empty()) {
        return;
    }
    // One byte steers several choices: the whole of it picks the profile, bit 7 replaces the
    // limits, and the bits from 3 up become the camera ID. With 0x85 the limits come from the
    // input and the camera ID is 16.
    const auto selector = static_cast<unsigned char>(input[0]);
    const wire::freed::Profile& profile =
        wire::freed::profiles[selector % wire::freed::profiles.size()];
    // A copy, so overwriting its limits below leaves the profile table as it was for the next
    // input.
    wire::freed::Mapping mapping = wire::freed::mapping_of(profile);
    const auto limits = words_at<4>(input, 1);
    if ((selector & 0x80U) != 0) {  // the foclen and focdist limits from the input too
        // Raw bits again, so a limit may be NaN or infinite, and lo may lie above hi; the mapped
        // fields must stay in range even then.
        std::memcpy(&mapping.foclen.lo, &limits[0], sizeof(double));
        std::memcpy(&mapping.foclen.hi, &limits[1], sizeof(double));
        std::memcpy(&mapping.focdist.lo, &limits[2], sizeof(double));
        std::memcpy(&mapping.focdist.hi, &limits[3], sizeof(double));
    }
    // Begins at byte 40, right after the four limit words. The extra last word is the sample
    // index, which the memcpy below leaves out because it copies sizeof values.
    const auto value_bits = words_at<core::channel_count + 1>(input, 5);
    std::array<double, core::channel_count> values{};
    std::memcpy(values.data(), value_bits.data(), sizeof values);
    const std::uint64_t sample_index = value_bits[core::channel_count];
    const auto camera_id = static_cast<std::uint8_t>(selector >> 3);
    // Both functions have the same signature, so one loop holds them to the same promises.
    for (auto* const map : {&wire::freed::map_channels, &wire::freed::edge_channels}) {
        const wire::freed::Mapped mapped = map(values, sample_index, camera_id, mapping);
        fuzz::expect(in_range(mapped.message), "a mapped message's fields lie in their ranges",
                     input);
        fuzz::expect(mapped.message.camera_id == camera_id, "the camera ID is kept", input);
        fuzz::expect(mapped.adjustment.empty() || fuzz::is_printable_line(mapped.adjustment),
                     "the adjustment note is one printable line", input);
    }
}

}  // namespace

// Runs decode() and read() on the same bytes and requires them to agree on acceptance, because the
// raw fields come from read() while the fault under test comes from decode(). The two encoding
// checks then run even for a refused input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    const wire::Decoded decoded = wire::freed::decode(input);
    const auto read = wire::freed::read(input);
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        check_refusal(*fault, input);
        fuzz::expect(std::holds_alternative<wire::Fault>(read), "read() and decode() agree", input);
    } else {
        fuzz::expect(std::holds_alternative<wire::freed::Message>(read),
                     "read() and decode() agree", input);
        check_accepted(std::get<wire::freed::Message>(read), input);
    }
    check_fields_read_back(input);
    check_mapping(input);
    return 0;
}
