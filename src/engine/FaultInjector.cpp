/*
 * Takes a datagram that is due, draws its fate from its destination's model and appends what goes
 * out now to the caller's batch. pass() marks, damages and copies the datagram, then sends it on
 * through _release() or parks it in the heap of delayed ones. release_next() brings parked ones
 * back through the same _release(), so holding back behind the next datagram works alike for both.
 * take_unsent() empties the held slots and the heap at the end of a run.
 */
#include "engine/FaultInjector.h"

#include <algorithm>
#include <functional>
#include <random>
#include <utility>

namespace engine {

namespace {

// A seed of its own for each destination of each stream, all from the one run seed.
std::uint64_t destination_seed(std::uint64_t seed, std::size_t stream, std::size_t destination) {
    std::seed_seq sequence{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(stream),
                           std::uint32_t(destination)};
    // seed_seq takes 32-bit words, so the 64-bit seed goes in as two halves and the result is
    // joined from two words again.
    std::uint32_t mixed[2];
    sequence.generate(std::begin(mixed), std::end(mixed));
    return std::uint64_t(mixed[0]) | (std::uint64_t(mixed[1]) << 32);
}

}  // namespace

FaultInjector::FaultInjector(const std::vector<StreamFaults>& streams) {
    for (const StreamFaults& stream : streams) {
        add(stream);
    }
}

std::uint32_t FaultInjector::add(const StreamFaults& stream) {
    // Read before the vector grows: the index is both the caller's handle and part of the seeds.
    const std::size_t s = _destinations.size();
    std::vector<Destination>& destinations = _destinations.emplace_back();
    for (std::size_t d = 0; d < stream.destinations.size(); ++d) {
        destinations.push_back(
            {FaultModel(stream.destinations[d], destination_seed(stream.seed, s, d)), {}});
    }
    return std::uint32_t(s);
}

void FaultInjector::pass(Outgoing outgoing, std::int64_t since_start_ns, Batch& out) {
    Destination& destination = _destinations[outgoing.route.stream][outgoing.route.destination];
    const FaultAction action = destination.model.next(since_start_ns, outgoing.bytes.size());
    if (outgoing.record) {
        outgoing.record->fault = action;
    }
    // A lost datagram still joins the batch, with `send` off, so that its record travels on with
    // it.
    if (action.lost) {
        outgoing.send = false;
        out.push_back(std::move(outgoing));
        return;
    }
    // Damaged before the copy is made, so that both copies carry the same flipped byte.
    if (action.flipped_byte) {
        outgoing.bytes[*action.flipped_byte] ^= char(0xFF);
    }
    std::optional<Outgoing> copy;
    if (action.duplicated) {
        copy.emplace();
        copy->route = outgoing.route;
        copy->bytes = outgoing.bytes;
        copy->due_ns = outgoing.due_ns;
        copy->send_at_ns = outgoing.send_at_ns;
        if (outgoing.record) {
            copy->record = std::make_unique<SentDatagram>(*outgoing.record);
            copy->record->second_copy = true;
        }
    }
    // The original goes first. If it is held back, its own copy counts as the next datagram, so
    // the batch gets the copy and then the original.
    for (Outgoing* one : {&outgoing, copy ? &*copy : nullptr}) {
        if (one == nullptr) {
            continue;
        }
        const bool held_back = action.held_back && one == &outgoing;
        if (action.delay_ns > 0) {
            one->send_at_ns += action.delay_ns;
            _delayed.push_back(Delayed{one->send_at_ns, _order++, std::move(*one), held_back});
            std::push_heap(_delayed.begin(), _delayed.end(), std::greater<>());
        } else {
            _release(std::move(*one), held_back, out);
        }
    }
}

std::optional<std::int64_t> FaultInjector::next_release_ns() const {
    if (_delayed.empty()) {
        return std::nullopt;
    }
    return _delayed.front().release_ns;
}

void FaultInjector::release_next(Batch& out) {
    // Needs a delayed datagram: callers check next_release_ns() first. pop_heap moves the earliest
    // to the back.
    std::pop_heap(_delayed.begin(), _delayed.end(), std::greater<>());
    Delayed delayed = std::move(_delayed.back());
    _delayed.pop_back();
    _release(std::move(delayed.outgoing), delayed.held_back, out);
}

void FaultInjector::_release(Outgoing outgoing, bool held_back, Batch& out) {
    std::optional<Outgoing>& held =
        _destinations[outgoing.route.stream][outgoing.route.destination].held;
    // One slot per destination: with one already held, a second is not held back but goes out and
    // releases the first.
    if (held_back && !held) {
        held = std::move(outgoing);
        return;
    }
    const std::int64_t send_at_ns = outgoing.send_at_ns;
    out.push_back(std::move(outgoing));
    if (held) {
        // The held datagram takes the send time of the one that released it, which is later than
        // its own or equal in a run that moves forward.
        held->send_at_ns = send_at_ns;
        out.push_back(std::move(*held));
        held.reset();
    }
}

void FaultInjector::take_unsent(Batch& out) {
    const auto unsent = [&](Outgoing outgoing) {
        outgoing.send = false;
        if (outgoing.record) {
            outgoing.record->never_sent = true;
        }
        out.push_back(std::move(outgoing));
    };
    for (auto& stream : _destinations) {
        for (Destination& destination : stream) {
            if (destination.held) {
                unsent(std::move(*destination.held));
                destination.held.reset();
            }
        }
    }
    // A heap has just its front in place, so it is sorted to give the rest in release order.
    std::sort(_delayed.begin(), _delayed.end(), [](const Delayed& a, const Delayed& b) {
        return std::pair(a.release_ns, a.order) < std::pair(b.release_ns, b.order);
    });
    for (Delayed& delayed : _delayed) {
        unsent(std::move(delayed.outgoing));
    }
    _delayed.clear();
}

}  // namespace engine
