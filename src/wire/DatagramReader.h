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
// samples from one socket to one port are told apart only by their sequence numbers. Plain
// data, used from one thread.
class DatagramReader {
public:
    explicit DatagramReader(std::optional<wire::Format> forced = std::nullopt);

    struct Read {
        wire::Format format;
        wire::Decoded decoded;
    };

    struct Result {
        // What the datagram itself was: "sample", "constants", "segment" (of a sample still
        // to come together), or the reason it was refused.
        std::string_view kind;
        // The format the datagram was read in.
        wire::Format format;
        // The messages and faults it gives, in order: an `incomplete_sample` for every sample
        // given up because of it, then its own (the sample it completed, or its fault) unless
        // it is a segment of a sample still to come.
        std::vector<Read> reads;
        bool has_own = false;  // the last of `reads` is the datagram's own
    };

    Result read(std::string_view datagram);

    // The bytes held for samples still being put together.
    std::size_t buffered_bytes() const { return _reassembler.buffered_bytes(); }

private:
    void _read_opentrackio(std::string_view datagram, Result& result);

    std::optional<wire::Format> _forced;
    wire::opentrackio::Reassembler _reassembler;
};

}  // namespace wire
