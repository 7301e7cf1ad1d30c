#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TrackingFrame.h"
#include "wire/Observation.h"

// What a stream asks of a wire format when one of its samples falls due, so that whoever
// schedules and sends datagrams knows nothing of any format's bytes.
namespace wire {

// What a tracker says of a sample beside its values, for a format that has a place for it
// (OpenTrackIO's tracker.status and timing.synchronization.offsets). Nothing by default.
struct TrackerState {
    bool reports_status = false;  // the sample says whether tracking is lost ...
    bool lost = false;            // ... and this is whether it is
    // How much older than the sample its pose and its lens values are, in seconds; none: the
    // stream says nothing of it.
    std::optional<double> pose_offset_s;
    std::optional<double> lens_offset_s;
};

struct SampleInput {
    std::array<double, core::channel_count> values{};  // in channel order
    TrackerState tracker;
    std::uint64_t index = 0;           // the stream's sample number, from 0
    std::int64_t due_realtime_ns = 0;  // the due time on the real-time clock, since the epoch
};

// Whether an encoder also works out what a correct receiver reads from a message. Only a run
// that keeps a record of what it sent needs that, and the bytes alone cost less.
enum class Meaning { skip, include };

struct Encoded {
    // Sent in this order to every destination of the stream; a format that splits a sample
    // into segments gives several.
    std::vector<std::string> datagrams;
    // What a correct receiver reads from them, the ground truth of the message, with
    // Meaning::include; else only its kind.
    Observation meaning;
    // Empty, or what the format could not carry as given, for the record: "saturated x".
    std::string adjustment;
};

// One stream's encoder. The bytes themselves come from the format's pure encoders; an
// implementation keeps only what a format carries from sample to sample (a sequence
// number, a source's identity). Called from one thread at a time; must not block. `name` and
// `carries` are the exceptions: they answer from how the encoder was made alone, and may be
// called from any thread while another encodes.
class StreamEncoder {
public:
    virtual ~StreamEncoder() = default;

    // The format's name, as options, reports and records give it: "text", "freed", ...
    virtual std::string_view name() const = 0;

    // Whether the messages, as this encoder writes them, have a place for the value of
    // channel `channel` (an index of `core::channels`), so that a receiver may read it back; false
    // for a channel that no message of this encoder holds, whatever its value.
    virtual bool carries(std::size_t channel) const = 0;

    virtual Encoded sample(const SampleInput& input, Meaning meaning) = 0;

    // A message some formats send apart from the samples, every `constants_interval_ns()`
    // from the stream's start; zero when the format has none.
    virtual std::int64_t constants_interval_ns() const { return 0; }
    virtual Encoded constants(Meaning /*meaning*/) { return {}; }
};

}  // namespace wire
