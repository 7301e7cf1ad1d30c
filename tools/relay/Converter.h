#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/StreamEncoder.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/OpenTrackIoStream.h"

namespace tools::relay {

// The format the relay converts to, and how it reads and writes each format.
struct Conversion {
    wire::Format format = wire::Format::text;
    // FreeD's ranges and spare, both to read FreeD input and to write FreeD, and the lens
    // limits they map onto.
    wire::freed::Mapping freed = wire::freed::mapping_of(wire::freed::default_profile);
    std::optional<std::uint8_t> camera_id;  // of every FreeD stream; none: the input's
    // OpenTrackIO: the encoding, segment size, version and rate of every stream. Its source
    // number, identifier and seed are set per stream from the fields below.
    wire::opentrackio::SourceSettings opentrackio;
    std::optional<std::uint32_t> source_number;  // of every stream; none: the input's
    // Of the identifiers an OpenTrackIO stream makes up; none: from the system's random source.
    std::optional<std::uint64_t> seed;
};

// The channel values `sample` of format `from` stands for, as `conversion` reads the formats.
wire::ChannelValues channel_values(wire::Format from, const wire::Observation& sample,
                                   const Conversion& conversion);

// The channels among `values` that `conversion`'s format has no place for, as a list for
// people and records: "k1,k2,cx,cy"; empty if none.
std::string dropped_channels(const Conversion& conversion, const wire::ChannelValues& values);

// The value a channel the input does not carry takes in `format`: 0, or for OpenTrackIO not
// a number, which leaves its field out.
double absent_value(wire::Format format);

// The encoder of `conversion`'s format for input stream `stream` (from 0), whose latest sample
// names `identity`.
std::unique_ptr<wire::StreamEncoder> encoder_for(const Conversion& conversion, std::uint32_t stream,
                                                 const wire::Identity& identity);

// Makes the samples of each input stream into messages of one format. A sample's channel
// values are what its own format stands for (FreeD through the ranges, inverted; OpenTrackIO
// with the lens encoders where the values are left out), and each input stream has an encoder
// of the target format of its own for its life, as the sender's streams do: its own counter
// or sequence number, from 0, and its identity kept where the target can carry it (FreeD
// camera N stays camera N or becomes OpenTrackIO source N, and back). A channel the input
// does not carry is 0 in the text format and FreeD, and left out of OpenTrackIO.
// Plain data, used from one thread.
class Converter {
public:
    explicit Converter(Conversion conversion);

    struct Converted {
        // In the order they go out: for the text format, the constants message comes before
        // the stream's first sample and before the first sample a second or more after it.
        std::vector<wire::Encoded> messages;
        // The first time a stream drops channels the target cannot carry, which ones, for
        // the operator: "k1,k2,cx,cy"; else empty. Each sample's adjustment names them too.
        std::string first_dropped;
    };

    // `sample` (a whole sample, not constants) of input stream `stream`, numbered from 0 as
    // the relay numbers its inputs, in format `from`, received at `received_realtime_ns`.
    Converted convert(std::uint32_t stream, wire::Format from, const wire::Observation& sample,
                      std::int64_t received_realtime_ns, wire::Meaning meaning);

    wire::Format format() const { return _conversion.format; }

private:
    struct Output {
        std::unique_ptr<wire::StreamEncoder> encoder;
        std::uint64_t samples = 0;
        std::optional<std::int64_t> next_constants_ns;
        bool dropped_named = false;
    };

    Conversion _conversion;
    std::vector<Output> _outputs;  // per input stream
};

}  // namespace tools::relay
