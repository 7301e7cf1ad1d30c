#pragma once

#include <cstdint>
#include <memory>

#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/StreamEncoder.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/OpenTrackIoStream.h"

// Every format's encoder made in one place, from the format and its settings, and the
// channel values read back from a sample of each format by the same settings. A tool chooses
// what differs from stream to stream (the camera ID, the source number and identifier, the
// seed) and makes each stream's encoder here. Pure functions, callable from any thread.
namespace wire {

// What one stream's encoder is made from: the format and the settings of each format. Only
// the chosen format's are used.
struct EncoderSettings {
    Format format = Format::text;

    // FreeD: the ranges, the spare and the lens limits zoom and focus count between; the
    // camera ID every message names; the edge motion in place of the values.
    freed::Mapping freed = freed::mapping_of(freed::default_profile);
    std::uint8_t camera_id = 1;
    bool edges = false;
    // The pitfall cases (freed::pitfalls), each for opentrackio::pitfall_samples of
    // `opentrackio.rate`, the run's rate, which the settings carry for every format.
    bool freed_pitfalls = false;

    // OpenTrackIO: everything of the source, its lens limits too.
    opentrackio::SourceSettings opentrackio;
};

// The encoder of `settings.format`: a text::TextStream, a freed::FreedStream or an
// opentrackio::OpenTrackIoStream. Throws std::invalid_argument, as OpenTrackIoStream does,
// for OpenTrackIO settings that fail opentrackio::settings_problem.
std::unique_ptr<StreamEncoder> make_encoder(const EncoderSettings& settings);

// The channel values a whole sample of format `from` stands for, read with `settings` as
// that format's encoder, made with them, writes: the inverse of each format's mapping. The
// text format's values as they are; FreeD's through `settings.freed` (freed::channel_values);
// OpenTrackIO's with its lens encoders between `settings.opentrackio`'s lens limits
// (opentrackio::channel_values). A channel the sample does not carry stays empty.
ChannelValues channel_values(Format from, const Observation& sample,
                             const EncoderSettings& settings);

// What an encoder of `format` is given for a channel that has no value: not a number for
// OpenTrackIO, which leaves the field out; 0 for the text format and FreeD, whose messages
// have a place for every channel they carry.
double absent_value(Format format);

// The seed of stream `stream` (from 0) of a run seeded with `seed`, for the identifiers its
// encoder makes up: `seed` * 1'000'003 + `stream`. Every stream's differ, and all follow from
// the run's seed, so that a seeded run repeats byte for byte.
constexpr std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
    return seed * 1'000'003 + stream;
}

}  // namespace wire
