/*
 * Sorts each incoming sequence number into step forward, repeat, fill-in or restart, using 64-bit
 * masks whose bit i stands for the number i below the highest. add() takes the signed distance
 * from the highest number: a step forward shifts the masks in _advance(), a step back is looked up
 * in them, and one beyond the window begins anew through _start(). The pending figure must match
 * the bits that are valid but neither arrived nor given up, so masks and figures change together.
 */
#include "SequenceTracker.h"

#include <bit>

namespace tools::monitor {

namespace {

constexpr std::uint64_t all_bits = ~std::uint64_t{0};

// The bits for positions 0 to `count` - 1.
constexpr std::uint64_t lowest_bits(std::uint64_t count) {
    // A shift by 64 is undefined for a 64-bit value, so a full window is its own case.
    return count >= 64 ? all_bits : (std::uint64_t{1} << count) - 1;
}

}  // namespace

std::int64_t SequenceTracker::_distance(std::uint64_t number) const {
    const std::uint64_t last = *_figures.last;
    if (_modulus == 0) {
        return std::int64_t(number - last);
    }
    // The shorter way round the wrap decides the sign: with modulus 65536 and last 65535, number 1
    // gives 2, while 65534 gives 65535, which becomes -1.
    const std::uint64_t forward = (number % _modulus + _modulus - last % _modulus) % _modulus;
    return forward < _modulus / 2 ? std::int64_t(forward)
                                  : std::int64_t(forward) - std::int64_t(_modulus);
}

void SequenceTracker::_start(std::uint64_t number) {
    // Must come before the masks are overwritten, or numbers still pending would be left out of
    // the given-up bits.
    close();
    _figures.last = number;
    _highest_position = 0;
    _latest_position = 0;
    _arrived = 1;
    _given_up = 0;
    _valid = 1;
}

void SequenceTracker::_advance(std::uint64_t by, double arrival) {
    const std::uint64_t pending = _valid & ~_arrived & ~_given_up;
    // Positions from 64 - `by` up leave the window: a step of 3 drops bits 61 to 63, and those
    // still pending become lost.
    const std::uint64_t falling_out = by >= 64 ? pending : pending & ~lowest_bits(64 - by);
    _figures.pending -= std::uint64_t(std::popcount(falling_out));
    _figures.lost += std::uint64_t(std::popcount(falling_out));
    const auto shifted = [by](std::uint64_t bits) { return by >= 64 ? 0 : bits << by; };
    _arrived = shifted(_arrived) | 1;
    _given_up = shifted(_given_up);
    _valid = shifted(_valid) | lowest_bits(by);

    const std::uint64_t skipped = by - 1;
    // A step of 100 skips 99 numbers: the nearest 63 become pending and the other 36 are lost at
    // once.
    const std::uint64_t in_window = skipped < window_samples - 1 ? skipped : window_samples - 1;
    _figures.pending += in_window;
    _figures.lost += skipped - in_window;
    _highest_position += by;
    for (std::uint64_t position = 1; position <= in_window; ++position) {
        _missed_at[(_highest_position - position) % window_samples] = arrival;
    }
}

bool SequenceTracker::add(std::uint64_t number, double arrival) {
    _restarted = false;
    if (!_figures.last) {
        _start(number);
        return true;
    }
    const std::int64_t distance = _distance(number);
    if (distance > 0) {
        const auto by = std::uint64_t(distance);
        ++_figures.steps;
        _figures.unit_steps += by == 1 ? 1 : 0;
        _advance(by, arrival);
        _figures.last = _modulus == 0 ? number : number % _modulus;
        _latest_position = _highest_position;
        expire(arrival);
        return true;
    }
    // In unsigned arithmetic, where the farthest step back (-2^63) has a magnitude too.
    const std::uint64_t back = std::uint64_t{0} - std::uint64_t(distance);
    if (back == 0 || (back < window_samples && (_arrived >> back & 1) != 0)) {
        ++_figures.repeats;
        return false;
    }
    if (back < window_samples && (_valid >> back & 1) != 0) {
        const std::uint64_t bit = std::uint64_t{1} << back;
        if ((_given_up & bit) != 0) {
            ++_figures.late;  // lost is final: it stays counted there
        } else {
            --_figures.pending;
            ++_figures.reordered;
        }
        _arrived |= bit;
        _latest_position = _highest_position - back;
        return true;
    }
    if (back < window_samples && _highest_position < back) {
        // Sent before the first number that arrived: late, not a new start.
        ++_figures.reordered;
        _latest_position = 0;
        return true;
    }
    ++_figures.backwards_jumps;
    _start(number);
    _restarted = true;
    return true;
}

void SequenceTracker::expire(double now) {
    std::uint64_t pending = _valid & ~_arrived & ~_given_up;
    while (pending != 0) {
        const auto position = std::uint64_t(std::countr_zero(pending));
        pending &= pending - 1;
        // The slot is found by absolute position, which stays the same while the number's bit
        // moves up with later steps.
        if (_missed_at[(_highest_position - position) % window_samples] <= now - window_seconds) {
            _given_up |= std::uint64_t{1} << position;
            --_figures.pending;
            ++_figures.lost;
        }
    }
}

void SequenceTracker::close() {
    const std::uint64_t pending = _valid & ~_arrived & ~_given_up;
    _given_up |= pending;
    _figures.lost += _figures.pending;
    _figures.pending = 0;
}

}  // namespace tools::monitor
