#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/CameraModel.h"
#include "engine/FaultInjector.h"
#include "engine/Faults.h"
#include "engine/Outgoing.h"
#include "engine/Timetable.h"
#include "net/Endpoint.h"
#include "wire/StreamEncoder.h"

namespace engine {

// A destination of a stream and the faults its datagrams get.
struct DestinationSettings {
    net::HostPort to;
    FaultSettings faults;  // drift aside, which is the stream's
};

struct StreamSettings {
    // The stream's format. Required; used by the thread that takes the datagrams, apart from
    // `name()`.
    std::shared_ptr<wire::StreamEncoder> encoder;
    // What the channels are at each sample; none: every channel 0, for formats that carry
    // no values.
    std::shared_ptr<const ChannelSource> values;
    Timeline timeline;
    double drift_ppm = 0.0;  // the stream's clock runs this much fast (above 0) or slow
    std::size_t camera = 0;
    std::vector<DestinationSettings> destinations;
    std::uint64_t fault_seed = 0;  // each destination draws its faults from a seed of its own
};

// The streams of a run and what falls due of them, made into datagrams: the Timetable says
// when each message is due, the stream's encoder makes its bytes from the camera's values at
// that moment, each destination gets a copy, and the FaultInjector does to it what the
// destination's faults say. Knows no clock and no socket: the live Engine runs it on the
// monotonic clock, --pcap-out on a virtual one. With `record`, each datagram carries its
// record for the ground truth; otherwise no meaning, fault text or record is made at all.
// Plain data: built on any thread, then used from one.
class StreamSet {
public:
    // Throws std::invalid_argument for a stream without an encoder.
    StreamSet(std::vector<StreamSettings> streams, bool record);

    std::size_t size() const { return _streams.size(); }
    const StreamSettings& settings(std::size_t stream) const { return _streams.at(stream); }

    // Places sample 0 of every stream at or after `start_ns`. `realtime_offset_ns` turns the
    // clock into real time for formats that carry a timestamp.
    void start(std::int64_t start_ns, std::int64_t realtime_offset_ns);

    // Adds a stream after the others, once started: its sample 0 falls due at `start_ns`.
    // Gives its index. Throws std::invalid_argument for a stream without an encoder.
    std::size_t add(StreamSettings stream, std::int64_t start_ns);

    // When the next datagram is due; none once nothing is left to send: every stream's
    // timeline has ended and nothing waits but what is held back behind a next datagram
    // that will never come.
    std::optional<std::int64_t> next_ns() const;

    // Appends every datagram due by `now_ns`, in the order they are to go out.
    void take_due(std::int64_t now_ns, Batch& out);

    // Appends what is still waiting (delayed or held back), marked as never sent.
    void take_unsent(Batch& out);

private:
    void _make(const Timetable::Due& due, Batch& out);

    std::vector<StreamSettings> _streams;
    Timetable _timetable;
    FaultInjector _faults;
    bool _record;
    std::int64_t _realtime_offset_ns = 0;
};

}  // namespace engine
