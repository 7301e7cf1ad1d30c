#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/CameraModel.h"
#include "engine/Faults.h"
#include "engine/Outbox.h"
#include "engine/Outgoing.h"
#include "engine/Timetable.h"
#include "engine/ValueFaults.h"
#include "net/Endpoint.h"
#include "wire/StreamEncoder.h"

namespace engine {

struct StreamSettings {
    // The stream's format. Required; used by the thread that takes the datagrams, apart from
    // `name()`.
    std::shared_ptr<wire::StreamEncoder> encoder;
    // What the channels are at each sample; none: every channel 0, for formats that carry
    // no values.
    std::shared_ptr<const ChannelSource> values;
    Timeline timeline;
    double drift_ppm = 0.0;  // the stream's clock runs this much fast (above 0) or slow
    // House sync: sample 0 on the grid's first point at or after the start, the others at the
    // timeline's offsets from it. None: the stream starts in a slot of its own.
    std::optional<core::FrameGrid> frame_grid;
    std::size_t camera = 0;
    std::vector<DestinationSettings> destinations;
    std::uint64_t fault_seed = 0;  // each destination draws its faults from a seed of its own
    // What the tracker does to its own values (with `values`), drawn from
    // value_fault_seed(fault_seed, camera); settings with no fault in them do nothing at all.
    ValueFaultSettings value_faults;
    // Which of the run's sockets it sends from: streams with the same number share one. A
    // source that receivers tell apart by its address (an OpenTrackIO source, whose segments
    // are put together per sender) needs one of its own.
    std::uint32_t socket = 0;
};

// The stream of an outbox that `stream` sends through: its camera from 1, its format, its
// destinations and their faults.
OutStream out_stream(const StreamSettings& stream);

// The streams of a run and what falls due of them, made into datagrams: the Timetable says
// when each message is due, the stream's encoder makes its bytes from the camera's values at
// that moment, and each destination gets a copy, posted to the run's Outbox (which does to it
// what the destination's faults say, and sends it). Knows no clock and no socket: the caller
// runs it on a live clock or a virtual one. With `record`, each datagram carries its record
// for the ground truth; otherwise no meaning is made at all. Plain data: built on any thread,
// then used from one.
class StreamSet {
public:
    // Stream k posts to the outbox's stream k. Throws std::invalid_argument for a stream
    // without an encoder.
    StreamSet(std::vector<StreamSettings> streams, bool record);

    std::size_t size() const { return _streams.size(); }
    const StreamSettings& settings(std::size_t stream) const { return _streams.at(stream); }

    // Places sample 0 of every stream at or after `start_ns`. `realtime_offset_ns` turns the
    // clock into real time for formats that carry a timestamp; with `tai_minus_utc_s` too,
    // into TAI, which streams on a frame grid need (std::invalid_argument without) and which
    // the record gives each datagram's due time on.
    void start(std::int64_t start_ns, std::int64_t realtime_offset_ns,
               std::optional<std::int64_t> tai_minus_utc_s = std::nullopt);

    // Adds a stream after the others, once started: its sample 0 falls due at `start_ns`, and
    // it posts to the outbox's stream `out_stream`. Gives its index. Throws
    // std::invalid_argument for a stream without an encoder.
    std::size_t add(StreamSettings stream, std::int64_t start_ns, std::uint32_t out_stream);

    // When the next datagram is due, of the streams or of what `outbox` delays; none once
    // nothing is left to send: every stream's timeline has ended and nothing waits but what is
    // held back behind a next datagram that will never come.
    std::optional<std::int64_t> next_ns(const Outbox& outbox) const;

    // Posts every message due by `now_ns` to `outbox`, and releases what it delayed whose time
    // has come, in the order they are to go out.
    void take_due(std::int64_t now_ns, Outbox& outbox);

private:
    void _make(const Timetable::Due& due, Outbox& outbox);

    std::vector<StreamSettings> _streams;
    std::vector<std::uint32_t> _out_streams;                  // per stream
    std::vector<std::unique_ptr<ValueFaults>> _value_faults;  // per stream; none without any
    Timetable _timetable;
    bool _record;
    std::int64_t _realtime_offset_ns = 0;
    std::optional<std::int64_t> _tai_offset_ns;  // TAI less the clock, where TAI - UTC is known
};

}  // namespace engine
