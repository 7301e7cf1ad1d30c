#include "engine/SendRecord.h"

#include <utility>

namespace engine {

void SendRecord::add(Batch& batch) {
    std::lock_guard lock(_mutex);
    for (Outgoing& outgoing : batch) {
        if (outgoing.record) {
            _records.push_back(std::move(*outgoing.record));
        }
    }
}

std::vector<SentDatagram> SendRecord::take() {
    std::vector<SentDatagram> taken;
    std::lock_guard lock(_mutex);
    taken.swap(_records);
    return taken;
}

}  // namespace engine
