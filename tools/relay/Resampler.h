#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Converter.h"
#include "core/Rate.h"
#include "engine/Engine.h"
#include "engine/StreamSet.h"
#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/StreamEncoder.h"

namespace tools::relay {

class LatestSample;

// Re-times what the relay sends: each input stream becomes a stream of an engine
// (engine::Engine) at one exact rate, from its first whole sample on, whose samples are the
// input's latest, held, or with `interpolate` moved linearly from the one before it to it
// over the time between them (so the output runs one input interval behind, and an angle
// takes the shorter way round). Each is encoded in the conversion's format, or in the input's
// own, with its own counter and identity as Converter keeps them, and goes to every
// destination through its faults. A stream whose input stops holds its last values.
//
// Used from one thread; the engine sends from its own. Construction throws std::system_error
// when the system has no socket, timer or thread to give.
class Resampler {
public:
    struct Settings {
        Rate rate;
        bool interpolate = false;
        // Its format and its formats' settings; with `keep_format`, each stream's format is
        // its input's.
        Conversion conversion;
        bool keep_format = false;
        std::vector<engine::DestinationSettings> destinations;
        std::uint64_t fault_seed = 0;
        bool record = false;  // keep what was sent, for take_sent()
    };

    explicit Resampler(Settings settings);
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    ~Resampler();

    // Makes `sample` (a whole one) the latest of input stream `stream`, in format `from`,
    // received at `received_ns` on the monotonic clock. The first time a stream drops channels
    // its target cannot carry, gives their list ("k1,k2"); else empty.
    std::string update(std::uint32_t stream, wire::Format from, const wire::Observation& sample,
                       std::int64_t received_ns);

    // The record of what was sent since the last call, each route's stream the input stream's
    // number. Empty unless `record`.
    std::vector<engine::SentDatagram> take_sent();

    // Stops sending; what still waits for a fault is kept as never sent.
    void stop();

    // What went to `destination` of input stream `stream`: taken by the system, and refused;
    // none while the stream has sent nothing.
    struct Counts {
        std::uint64_t sent = 0;
        std::uint64_t refused = 0;
    };
    std::optional<Counts> counts(std::uint32_t stream, std::size_t destination) const;

private:
    struct Output {
        std::size_t engine_stream;
        std::shared_ptr<LatestSample> latest;
        // The stream's encoder, which the engine's thread runs: asked here only which channels
        // it carries, as StreamEncoder allows from any thread.
        std::shared_ptr<const wire::StreamEncoder> encoder;
        bool dropped_named = false;
    };

    Settings _settings;
    // What a stream of each input format is encoded as, by wire::Format.
    std::array<Conversion, wire::format_names.size()> _conversions;
    std::unique_ptr<engine::Engine> _engine;
    std::vector<std::optional<Output>> _outputs;  // per input stream
    std::vector<std::uint32_t> _input_of;         // per engine stream
};

}  // namespace tools::relay
