#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "wire/Formats.h"
#include "wire/Observation.h"
#include "wire/opentrackio/Reassembler.h"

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

    // What the datagram gives: most often one message or fault; nothing for a segment of a
    // sample whose other segments are still to come; a fault more for every sample given up
    // because of it.
    std::vector<Read> read(std::string_view datagram);

    // The bytes held for samples still being put together.
    std::size_t buffered_bytes() const { return _reassembler.buffered_bytes(); }

private:
    void _read_opentrackio(std::string_view datagram, std::vector<Read>& reads);

    std::optional<wire::Format> _forced;
    opentrackio::Reassembler _reassembler;
};
