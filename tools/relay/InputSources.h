#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "net/Endpoint.h"
#include "wire/DatagramReader.h"
#include "wire/Formats.h"
#include "wire/Observation.h"

namespace tools::relay {

// What the relay makes of the datagrams it receives: each sender (its address and port, and
// the address it listens on) has a wire::DatagramReader of its own, which reads each
// datagram in its format and puts OpenTrackIO segments together; each datagram belongs to
// the input stream of its sender, format and identity (FreeD's camera, OpenTrackIO's
// source), numbered from 0 in the order they first appear. Plain data, used from one thread.
class InputSources {
public:
    explicit InputSources(std::optional<wire::Format> forced) : _forced(forced) {}

    // One datagram read: the stream it belongs to and what a correct receiver reads from it.
    struct Reading {
        std::uint32_t stream = 0;
        // A whole sample, whole constants, a segment of a sample still to come, or refused.
        wire::DatagramReader::Kind kind = wire::DatagramReader::Kind::refused;
        // The decoder's name for what is wrong with it; empty if nothing is.
        std::string_view malformed;
        // The sample or constants it gives, or for a segment of a sample still to come its
        // sequence number alone; nothing for a malformed datagram.
        wire::Observation meaning;
        // Its number among its message's segments: 0 for a whole message. A segment's number
        // is its offset over its length; the last one's, which may be shorter, is its offset
        // in bytes, above every other segment's number as the truth file's order needs.
        std::size_t segment = 0;
    };

    Reading read(net::Endpoint listen, net::Endpoint sender, std::string_view datagram);

    struct Stream {
        std::string sender;  // "127.0.0.1:5000 -> 127.0.0.1:7000"
        wire::Format format = wire::Format::text;
        std::string identity;  // as wire::Identity::text() gives it; empty if it names none
        std::uint64_t received = 0;
        std::uint64_t malformed = 0;
    };
    const std::vector<Stream>& streams() const { return _streams; }

    // Malformed datagrams by the decoders' reasons, in the order of the names.
    const std::map<std::string, std::uint64_t, std::less<>>& malformed_reasons() const {
        return _reasons;
    }

private:
    struct Sender {
        wire::DatagramReader reader;
        // The identity of its latest whole message, which the segments of its next sample and
        // its malformed datagrams take, as only a whole sample names its source.
        wire::Identity identity;
        // Its streams by format (wire::format_names' order) and identity, found again
        // without building their names.
        std::array<std::map<wire::Identity, std::uint32_t>, wire::format_names.size()> streams;
    };
    using SenderKey = std::pair<net::Endpoint, net::Endpoint>;  // listen, sender

    Sender& _sender(const SenderKey& key);
    std::uint32_t _stream_of(const SenderKey& key, Sender& sender, wire::Format format);

    std::optional<wire::Format> _forced;
    std::map<SenderKey, Sender> _senders;
    // The latest datagram's sender, found again without a lookup; the map's nodes stay put.
    SenderKey _last_key;
    Sender* _last_sender = nullptr;
    std::map<std::tuple<std::string, wire::Format, std::string>, std::uint32_t> _stream_numbers;
    std::vector<Stream> _streams;
    std::map<std::string, std::uint64_t, std::less<>> _reasons;
};

}  // namespace tools::relay
