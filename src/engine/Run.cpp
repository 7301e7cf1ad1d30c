#include "engine/Run.h"

#include <algorithm>

namespace engine {

namespace {

std::optional<std::int64_t> earliest(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (a && b) {
        return std::min(*a, *b);
    }
    return a ? a : b;
}

}  // namespace

bool run(Clock& clock, StreamSet& streams, Outbox& outbox, Input* input,
         std::optional<std::int64_t> end_ns) {
    bool drained = false;
    // A run that takes an input in waits for it as it comes, so makes nothing ahead.
    const std::int64_t ahead_ns = input == nullptr ? clock.make_ahead_ns() : 0;
    while (true) {
        // An input's end ends the run once nothing it gave is still delayed, however long the
        // streams would go on.
        if (input != nullptr && input->ended() && !outbox.next_release_ns()) {
            drained = true;
            break;
        }
        const std::optional<std::int64_t> next =
            earliest(streams.next_ns(outbox), input != nullptr ? input->next_ns() : std::nullopt);
        if (!next && (input == nullptr || input->ended())) {
            drained = true;
            break;
        }
        if (end_ns && next && *next >= *end_ns) {
            clock.wait_until(end_ns);
            break;
        }
        if (ahead_ns > 0 && next) {
            // Made while the clock is ahead of the deadline, as they would be at it, then sent
            // once the rest is waited out: the making does not make the sends late.
            if (!clock.wait_ahead(*next)) {
                break;
            }
            streams.take_due(std::max(clock.now_ns(), *next), outbox);
            if (!clock.wait_until(next)) {
                break;  // what was made goes when the caller finishes the outbox
            }
            outbox.flush();
            continue;
        }
        if (!clock.wait_until(next)) {
            break;
        }
        const std::int64_t now_ns = clock.now_ns();
        streams.take_due(now_ns, outbox);
        if (input != nullptr) {
            input->take(now_ns);
        }
        outbox.flush();
    }
    return drained;
}

}  // namespace engine
