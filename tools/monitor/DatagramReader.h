#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "wire/Formats.h"
#include "wire/Observation.h"

// Reads the datagrams of one source, each in the format its first bytes say, or all in the
// one format forced. Plain data, used from one thread.
class DatagramReader {
public:
    explicit DatagramReader(std::optional<wire::Format> forced = std::nullopt);

    struct Read {
        wire::Format format;
        wire::Decoded decoded;
    };

    // What the datagram gives.
    Read read(std::string_view datagram);

private:
    std::optional<wire::Format> _forced;
};
