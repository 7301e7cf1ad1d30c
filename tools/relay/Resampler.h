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

class ReceivedSamples;

// Re-times what the relay sends: each input stream becomes a stream of the run's
// engine::StreamSet at one exact rate, from its first whole sample on, whose samples are the
// input's latest, held, or with `interpolate` moved linearly from the one before it to it over
// the time between them (so the output runs one input interval behind, and an angle takes the
// shorter way round). Each is encoded in the conversion's format, or in the input's own, with
// its own counter and identity as Converter keeps them. A stream whose input stops holds its
// last values. An input stream may be sent as several streams at once (`copies`: one per
// setting of the relay's value faults, each with its own encoder and counter), all reading the
// input's recent samples (ReceivedSamples), which keeps enough for the longest delay asked.
// Plain data, used from the run's thread, which also runs the streams it makes.
class Resampler {
public:
    struct Settings {
        core::Rate rate;
        bool interpolate = false;
        // Its format and its formats' settings; with `keep_format`, each stream's format is
        // its input's.
        Conversion conversion;
        bool keep_format = false;
        // How many streams each input stream is sent as, each its own StreamSet stream.
        std::size_t copies = 1;
        // The longest delay the value faults of the streams ask, in frames of `rate`, which
        // the input's recent samples must reach back to.
        double longest_delay_frames = 0.0;
    };

    explicit Resampler(Settings settings);

    struct Update {
        // The first sample of an input stream: the streams that send it from now on (`copies`
        // of them), for the run's StreamSet, their destinations and value faults yet to be
        // given; else empty.
        std::vector<engine::StreamSettings> new_streams;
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
        std::shared_ptr<ReceivedSamples> latest;
        // The stream's encoder, which its StreamSet runs: asked here only which channels it
        // carries.
        std::shared_ptr<const wire::StreamEncoder> encoder;
        DroppedChannels dropped;
    };

    Settings _settings;
    // What a stream of each input format is encoded as, by wire::Format.
    std::array<Conversion, wire::format_names.size()> _conversions;
    std::size_t _kept;  // of each input's recent samples
    double _horizon_s;
    std::vector<std::optional<Output>> _outputs;  // per input stream
};

}  // namespace tools::relay
