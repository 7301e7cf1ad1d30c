#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Converter.h"
#include "core/Rate.h"
#include "engine/StreamSet.h"
#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/StreamEncoder.h"

namespace tools::relay {

class LatestSample;

// Re-times what the relay sends: each input stream becomes a stream of the run's
// engine::StreamSet at one exact rate, from its first whole sample on, whose samples are the
// input's latest, held, or with `interpolate` moved linearly from the one before it to it over
// the time between them (so the output runs one input interval behind, and an angle takes the
// shorter way round). Each is encoded in the conversion's format, or in the input's own, with
// its own counter and identity as Converter keeps them. A stream whose input stops holds its
// last values. Plain data, used from the run's thread, which also runs the streams it makes.
class Resampler {
public:
    struct Settings {
        core::Rate rate;
        bool interpolate = false;
        // Its format and its formats' settings; with `keep_format`, each stream's format is
        // its input's.
        Conversion conversion;
        bool keep_format = false;
    };

    explicit Resampler(Settings settings);

    struct Update {
        // The first sample of an input stream: the stream that sends it from now on, for the
        // run's StreamSet, its destinations yet to be given.
        std::optional<engine::StreamSettings> new_stream;
        // The channels its target cannot carry that a stream drops for the first time with this
        // sample ("k1,k2"); else empty.
        std::string newly_dropped;
    };

    // Makes `sample` (a whole one) the latest of input stream `stream`, in format `from`,
    // received at `received_ns` on the run's clock.
    Update update(std::uint32_t stream, wire::Format from, const wire::Observation& sample,
                  std::int64_t received_ns);

    // The format a stream of input format `from` is sent in.
    wire::Format format_of(wire::Format from) const {
        return _conversions[std::size_t(from)].settings.format;
    }

private:
    struct Output {
        std::shared_ptr<LatestSample> latest;
        // The stream's encoder, which its StreamSet runs: asked here only which channels it
        // carries.
        std::shared_ptr<const wire::StreamEncoder> encoder;
        DroppedChannels dropped;
    };

    Settings _settings;
    // What a stream of each input format is encoded as, by wire::Format.
    std::array<Conversion, wire::format_names.size()> _conversions;
    std::vector<std::optional<Output>> _outputs;  // per input stream
};

}  // namespace tools::relay
