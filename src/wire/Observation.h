#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/TrackingFrame.h"

// What a decoder makes of one datagram, in terms that every wire format shares, so that
// whoever judges a stream (the monitor's figures, a test) knows no format's own types.
namespace wire {

// A channel a message does not carry is empty.
using ChannelValues = std::array<std::optional<double>, core::channel_count>;  // in channel order

struct ChipSize {
    double x;
    double y;
};

// Lens encoder readings, in the format's own units: FreeD's raw counts, OpenTrackIO's
// position from 0 to 1. A reading the message does not carry is empty.
struct LensEncoders {
    std::optional<double> zoom;
    std::optional<double> focus;
    std::optional<double> iris;
};

// The camera or source a message names, in the format's own terms; empty for a format that
// names none (the text format).
struct Identity {
    std::optional<std::uint32_t> camera;         // FreeD's camera ID
    std::optional<std::uint32_t> source_number;  // OpenTrackIO's sourceNumber
    std::string source_id;                       // OpenTrackIO's sourceId; empty if none

    // As reports and records write it: the camera ID ("5"), else "source N", else the
    // sourceId, else "".
    std::string text() const;

    // clang-tidy 14 takes the 0 that a defaulted <=> compares with for a null pointer.
    auto operator<=>(const Identity&) const = default;  // NOLINT(modernize-use-nullptr)
};

// A time a message carries, as OpenTrackIO's PTP timestamps have it: seconds since its
// timescale's epoch and nanoseconds.
struct Timestamp {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    bool operator==(const Timestamp&) const = default;
};

struct Observation {
    enum class Kind {
        sample,     // the moving channel values, at the stream's rate
        constants,  // the settings that rarely change, sent now and then
    };

    Kind kind = Kind::sample;
    std::optional<std::uint64_t> sequence;  // the message counter or sequence number
    ChannelValues values{};
    std::optional<ChipSize> chip_size;
    std::optional<LensEncoders> encoders;
    std::optional<std::uint16_t> user_bits;  // bits the format leaves to the sender: FreeD's spare
    // When the sample was taken, as the sender says: OpenTrackIO's sampleTimestamp, on
    // whatever timescale the sender counts it (PTP's TAI, or UTC).
    std::optional<Timestamp> timestamp;
    Identity identity;
    // The version of its format the message was read as, for a format that has versions:
    // OpenTrackIO's "1.0.1" or "1.0.0"; empty for the others. Static text.
    std::string_view protocol_version;
    // How the message was serialised, for a format that has a choice: OpenTrackIO's "json" or
    // "cbor"; empty for the others. Static text.
    std::string_view encoding;
    // What else the message describes, for people to read; empty where it says nothing:
    // - the transforms it composes, in order, by id: "Crane base > Crane arm > Camera", "-" for
    //   one without an id;
    // - the lens fields beyond the channels: "fStop 2.8, tStop 3.1, distortion x2, ...";
    // - how its clock is synchronised: "ptp, locked, SMPTE ST2059-2:2021 domain 127, ...".
    std::string transforms;
    std::string lens;
    std::string synchronization;
    // The same as objects, for reports that a program reads, null where the message says
    // nothing beyond its channels. OpenTrackIO's: "transforms" as sent, "pose" (the camera's
    // transform composed through those before it, and "through" which), "lens" (its fields
    // beyond the channels), "tracker" (its status, notes, slate and whether it records) and
    // "synchronization" as sent, and "timing" (its "mode", "sampleRate", "recordedTimestamp"
    // and "timecode" where sent). Shared and never changed, so that a
    // reader can keep the latest without copying it.
    std::shared_ptr<const nlohmann::ordered_json> details;
};

// Why a datagram is refused: `reason` is one of the decoder's stable names for reports,
// `detail` says what is wrong in printable ASCII only (quoted bytes are escaped).
struct Fault {
    std::string_view reason;
    std::string detail;
};

using Decoded = std::variant<Observation, Fault>;

}  // namespace wire
