#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MultiSend.h"
#include "common/Recording.h"
#include "engine/FaultInjector.h"
#include "engine/Outgoing.h"
#include "engine/StreamSet.h"
#include "net/Destination.h"
#include "wire/Observation.h"

namespace tools::relay {

// Sends what the relay forwards to every destination from one UDP socket of its own, each
// datagram as soon as the read that gave it is done (flush(): what one read gave, to every
// destination, in one system call), through the faults of its destination (engine::FaultInjector,
// one model per input stream and destination, seeded from the run's seed). Only a datagram a fault
// delays waits, for a precise timer armed to the earliest release (its precision is a
// millisecond). With a truth file, every datagram sent, lost or left waiting at the end is a
// row; with a recording, every datagram sent is a record.
//
// Used from the thread that made it, which runs its event loop. Construction throws
// std::system_error when the system has no socket to give.
class Forwarder : public QObject {
    Q_OBJECT
public:
    struct Stream {
        std::string camera;  // the truth file's camera column, from 1
        std::string format;  // of what goes out
    };

    // `truth` and `recording` may be null. Destination names are looked up off this thread.
    Forwarder(const std::vector<engine::DestinationSettings>& destinations, std::uint64_t seed,
              std::FILE* truth, Recording* recording, QObject* parent = nullptr);
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;
    ~Forwarder() override;

    // Makes the next input stream known; streams are numbered from 0 in this order.
    void add_stream(Stream stream);

    // Forwards `bytes` of input stream `stream`, received at `received_ns` on the monotonic
    // clock, to every destination at the next flush(). `meaning`, `segment` and `adjustment`
    // are the truth's: what a correct receiver reads, the datagram's place among its
    // message's, and what a conversion could not carry.
    void forward(std::uint32_t stream, std::string_view bytes, std::int64_t received_ns,
                 const wire::Observation& meaning, std::size_t segment,
                 std::string_view adjustment = {});

    // Writes truth rows of datagrams another sender sent for the input streams, in the
    // streams' and destinations' names (the routes are input stream and destination).
    void write_truth(const std::vector<engine::SentDatagram>& sent);

    // Sends what forward() was given since the last flush.
    void flush();

    // Ends the run: what was forwarded goes out, what a fault still holds is never sent (and
    // so written to the truth file).
    void finish();

    // Whether every truth row was written in full.
    bool truth_written() const { return !_truth_failed; }

    struct Counts {
        std::uint64_t forwarded = 0;  // taken by the system
        std::uint64_t dropped = 0;    // lost by a fault, or left waiting at the end
        std::uint64_t refused = 0;    // the system took it not, or the name never resolved
    };
    // Per input stream and destination.
    const std::vector<std::vector<Counts>>& counts() const { return _counts; }
    std::string destination_name(std::size_t destination) const;

private:
    void _send(engine::Batch& batch);
    // Appends the truth row of `datagram` to _rows, and writes _rows to the truth file.
    void _add_row(const engine::SentDatagram& datagram);
    void _write_rows();
    void _arm();
    void _release_due();
    // `bytes` in a string whose room a datagram sent before left behind, if there is one.
    std::string _reused(std::string_view bytes);

    struct Target {
        std::string name;  // as the operator wrote it
        std::unique_ptr<net::Destination> destination;
    };

    std::vector<Target> _targets;
    std::vector<engine::FaultSettings> _faults;  // per destination
    std::uint64_t _seed;
    engine::FaultInjector _injector{{}};
    std::vector<Stream> _streams;
    std::vector<std::vector<Counts>> _counts;
    std::FILE* _truth;
    bool _truth_failed = false;
    Recording* _recording;
    net::Endpoint _local;  // the socket's own address, for the recording
    int _socket = -1;
    std::int64_t _start_ns;  // for the outages: the faults' time counts from here
    QTimer _release_timer;
    // Kept from call to call, so that forwarding allocates nothing once they have grown.
    engine::Batch _batch;  // what goes out at the next flush
    MultiSend _multi_send;
    std::vector<std::string> _spare_bytes;  // of datagrams sent, for the next ones
    std::string _rows;                      // of the truth file
};

}  // namespace tools::relay
