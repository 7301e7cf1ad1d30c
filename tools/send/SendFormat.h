#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "common/Options.h"
#include "core/Rate.h"
#include "net/Endpoint.h"
#include "wire/Encoders.h"
#include "wire/freed/Profiles.h"

namespace tools::send {

// What the sender's wire format needs beyond the values: the format and its own settings.
struct SendFormat {
    // The format and the first camera's settings: camera k of the run has the FreeD camera ID
    // camera_id + k - 1 and is OpenTrackIO source number source_number + k - 1. The rate, the
    // identifiers' seed (from --seed's, where given, spread over the cameras), the source ids
    // and the lens limits are set per camera by the session.
    wire::EncoderSettings settings;
    wire::freed::Profile profile = wire::freed::default_profile;  // its port, and the mapping's
    std::vector<std::string> source_ids;  // camera k's at k - 1; empty: random ones
    int ttl = 1;                          // of multicast datagrams
    // Empty, or why the TAI − UTC that sampleTimestamp adds may be out of date.
    std::string timestamp_caveat;

    // The rate when --rate is not given, and the destination of camera `camera` (from 0)
    // when --to is not given: for OpenTrackIO the multicast group of its source number.
    core::Rate default_rate() const;
    net::HostPort default_destination(std::size_t camera = 0) const;
};

// The format options of the command line (--format and the options of each format) for
// `cameras` cameras, or a one-line reason naming the option that cannot be used.
std::variant<SendFormat, std::string> read_send_format(const CommandLine& line,
                                                       std::size_t cameras);

}  // namespace tools::send
