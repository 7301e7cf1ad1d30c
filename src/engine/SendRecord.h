#pragma once

#include <mutex>
#include <vector>

#include "engine/Outgoing.h"

namespace engine {

// The record of every datagram a run sent, lost or never released, in the order they went:
// the thread that sends adds each batch once it is done with it, and another takes what has
// gathered, so that writing the record never holds up a send. Thread-safe.
class SendRecord {
public:
    // Moves the records out of `batch` (datagrams without one are passed over).
    void add(Batch& batch);

    // The records added since the previous call.
    std::vector<SentDatagram> take();

private:
    std::mutex _mutex;  // guards _records
    std::vector<SentDatagram> _records;
};

}  // namespace engine
