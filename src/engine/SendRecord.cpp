/*
 * Gathers stream descriptions and datagram records under one mutex, moving them in one by one and
 * handing them over all at once.
 */
#include "engine/SendRecord.h"

#include <utility>

namespace engine {

void SendRecord::describe(RecordedStream stream) {
    std::lock_guard lock(_mutex);
    _taken.streams.push_back(std::move(stream));
}

void SendRecord::add(Batch& batch) {
    std::lock_guard lock(_mutex);
    for (Outgoing& outgoing : batch) {
        if (outgoing.record) {
            _taken.sent.push_back(std::move(*outgoing.record));
        }
    }
}

SendRecord::Taken SendRecord::take() {
    Taken taken;
    std::lock_guard lock(_mutex);
    // Swapping leaves empty lists behind, so nothing is handed out twice, and the lock is held
    // only briefly however much has gathered.
    std::swap(taken, _taken);
    return taken;
}

}  // namespace engine
