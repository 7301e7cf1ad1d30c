#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/opentrackio/Reassembler.h"

namespace wire {

// Reads the datagrams of one source, each in the format its first bytes say, or all in the
// one format forced. OpenTrackIO segments are put together into samples; what that holds is
// bounded by the reassembler. A whole sample in one datagram is read at once. Segments are
// put together per sender address and port, so two OpenTrackIO sources that send segmented
// samples from one socket to one port are told apart only by their sequence numbers.
// OpenTrackIO samples are read as `version`, else each as its own (see
// opentrackio::VersionChoice). Plain data, used from one thread.
class DatagramReader {
public:
    explicit DatagramReader(std::optional<Format> forced = std::nullopt,
                            std::optional<opentrackio::ProtocolVersion> version = std::nullopt);

    struct Read {
        Format format;
        Decoded decoded;
    };

    // What a datagram itself was.
    enum class Kind {
        sample,
        constants,
        segment,  // of a sample still to come together
        // Begins as none of the formats (wire::claims_a_format), read with no format forced:
        // not this system's. Its reads are the text decoder's, which refuses it.
        other,
        refused,
    };

    struct Result {
        Kind kind = Kind::refused;
        std::string_view reason;  // why it was refused, as its decoder names it
        // The format the datagram was read in.
        Format format;
        // An OpenTrackIO datagram's header, once it was found sound; read once, here.
        std::optional<opentrackio::Header> header;
        // The messages and faults it gives, in order: an `incomplete_sample` for every sample
        // given up because its segments disagree, then its own (the sample it completed, or
        // its fault) unless it is a segment of a sample still to come.
        std::vector<Read> reads;
        bool has_own = true;  // the last of `reads` is the datagram's own
        // Samples given up because some of their segments never came: lost, not malformed,
        // since a network loses datagrams.
        std::size_t incomplete_samples = 0;
    };

    Result read(std::string_view datagram);

    // The bytes held for samples still being put together.
    std::size_t buffered_bytes() const { return _reassembler.buffered_bytes(); }

private:
    void _read_opentrackio(std::string_view datagram, Result& result);

    std::optional<Format> _forced;
    std::optional<opentrackio::ProtocolVersion> _version;
    opentrackio::Reassembler _reassembler;
};

}  // namespace wire
