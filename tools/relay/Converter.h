#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/Encoders.h"
#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/StreamEncoder.h"

namespace tools::relay {

// The format the relay converts to, and how it reads and writes each format.
struct Conversion {
    // The format written, and the settings each format is read and written with: FreeD's
    // ranges, spare and lens limits, both to read FreeD input and to write FreeD; OpenTrackIO's
    // encoding, segment size, version, rate and lens limits, and the run's seed of the
    // identifiers (none: from the system's random source), which encoder_for spreads over the
    // streams. The camera ID and source number each stream names come from the fields below.
    wire::EncoderSettings settings;
    std::optional<std::uint8_t> camera_id;       // of every FreeD stream; none: the input's
    std::optional<std::uint32_t> source_number;  // of every OpenTrackIO stream; none: the input's
};

// What a stream of each input format is encoded as, by wire::Format: `conversion`, with
// `keep_format` in the input's own format.
std::array<Conversion, wire::format_names.size()> conversions_by_format(
    const Conversion& conversion, bool keep_format);

// The channels among `values` that `encoder` has no place for, as a list for people and
// records: "k1,k2,cx,cy"; empty if none.
std::string dropped_channels(const wire::StreamEncoder& encoder, const wire::ChannelValues& values);

// The channels a stream has dropped, so that each is named to the operator once: a stream's
// first samples may not carry every channel its later ones do.
class DroppedChannels {
public:
    // Of the channels among `values` that `encoder` has no place for, those not named before,
    // as dropped_channels() lists them; empty if none. Named from now on.
    std::string newly_dropped(const wire::StreamEncoder& encoder,
                              const wire::ChannelValues& values);

private:
    std::uint32_t _named = 0;  // bit i: core::channels[i]
};

// The encoder of `conversion`'s format for input stream `stream` (from 0), whose latest sample
// names `identity`: the input's camera or source number where it names one, else the stream's
// number from 1, unless the conversion gives its own; the input's source identifier; and the
// identifiers' seed of the stream, wire::stream_seed of the run's, as the sender's cameras have.
std::unique_ptr<wire::StreamEncoder> encoder_for(const Conversion& conversion, std::uint32_t stream,
                                                 const wire::Identity& identity);

// Makes the samples of each input stream into messages of one format. A sample's channel
// values are what its own format stands for (wire::channel_values: FreeD through the ranges,
// inverted; OpenTrackIO with the lens encoders where the values are left out), and each input
// stream has an encoder of the target format of its own for its life, as the sender's streams
// do: its own counter or sequence number, from 0, and its identity kept where the target can
// carry it (FreeD camera N stays camera N or becomes OpenTrackIO source N, and back). A channel
// the input does not carry is 0 in the text format and FreeD, and left out of OpenTrackIO
// (wire::absent_value). With `keep_format`, each stream is encoded again in its own format
// (the relay's value faults without --format). Plain data, used from one thread.
class Converter {
public:
    explicit Converter(const Conversion& conversion, bool keep_format = false);

    struct Converted {
        // In the order they go out: for a format with a constants message (the text format),
        // that comes before the stream's first sample and before the first sample its encoder's
        // constants interval or more after it.
        std::vector<wire::Encoded> messages;
        // The channels the target cannot carry that the stream drops for the first time with
        // this sample, for the operator: "k1,k2,cx,cy"; else empty. Each sample's adjustment
        // names all it drops.
        std::string newly_dropped;
    };

    // `sample` (a whole sample, not constants) of input stream `stream`, numbered from 0 as
    // the relay numbers its inputs, in format `from`, received at `received_realtime_ns`.
    // With `faulted`, its values and tracker state are sent in place of the sample's own, in
    // the channels the sample carries (the others stay absent).
    Converted convert(std::uint32_t stream, wire::Format from, const wire::Observation& sample,
                      std::int64_t received_realtime_ns, wire::Meaning meaning,
                      const wire::SampleInput* faulted = nullptr);

    // The format a stream of input format `from` is sent in.
    wire::Format format_of(wire::Format from) const {
        return _conversions[std::size_t(from)].settings.format;
    }

private:
    struct Output {
        std::unique_ptr<wire::StreamEncoder> encoder;
        std::uint64_t samples = 0;
        std::optional<std::int64_t> next_constants_ns;
        DroppedChannels dropped;
    };

    std::array<Conversion, wire::format_names.size()> _conversions;  // by input format
    std::vector<Output> _outputs;                                    // per input stream
};

}  // namespace tools::relay
