#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/Outgoing.h"

namespace engine {

// What the truth file says of one stream: its camera column (the stream's camera or input
// number, from 1), the format of what it sends and the name of each destination.
struct RecordedStream {
    std::string camera;
    std::string format;
    std::vector<std::string> destinations;
};

// Where the record of a run's datagrams goes, in the order they went, with the streams they
// belong to: the run's thread describes each stream as it comes and adds each batch once it
// is done with it.
class RecordSink {
public:
    virtual ~RecordSink() = default;

    // Describes the next stream; streams are numbered from 0 in this order.
    virtual void describe(RecordedStream stream) = 0;

    // Takes the records out of `batch` (datagrams without one are passed over).
    virtual void add(Batch& batch) = 0;
};

// The record of every datagram a run sent, lost or never released, kept for another thread to
// take what has gathered, so that writing the record never holds up a send. Thread-safe.
class SendRecord final : public RecordSink {
public:
    void describe(RecordedStream stream) override;
    void add(Batch& batch) override;

    struct Taken {
        std::vector<RecordedStream> streams;  // described since the previous take, in order
        std::vector<SentDatagram> sent;       // added since the previous take
    };
    Taken take();

private:
    std::mutex _mutex;  // guards _taken
    Taken _taken;
};

}  // namespace engine
