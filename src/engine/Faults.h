#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

// Faults a network does to datagrams, made on purpose and repeatably from a seed, so that a
// receiver can be tested against them and its figures compared with what was done.

// What to do to one destination's datagrams. Percentages are 0 to 100; times are
// milliseconds unless named otherwise. All zero: nothing.
struct FaultSettings {
    double loss_percent = 0.0;          // each datagram lost on its own
    double burst_percent = 0.0;         // datagrams lost in bursts (Gilbert-Elliott) ...
    double burst_length = 0.0;          // ... of this mean length, in datagrams
    double duplicate_percent = 0.0;     // sent twice
    double reorder_percent = 0.0;       // held back behind the next datagram
    double delay_ms = 0.0;              // a fixed extra latency
    double jitter_ms = 0.0;             // an extra latency, uniform from 0 to this
    double corrupt_percent = 0.0;       // one byte's bits all flipped
    double outage_seconds = 0.0;        // silence this long ...
    double outage_every_seconds = 0.0;  // ... at the end of every period this long
    double drift_ppm = 0.0;             // the stream's clock runs this much fast (or slow)

    bool operator==(const FaultSettings&) const = default;
};

// Sets the fault one "NAME=VALUE" item names (loss=5, burst=10:4, duplicate=1, reorder=2,
// delay=20, jitter=5, corrupt=0.5, outage=2/10, drift=-50) in `settings`, or says in one line
// why the item cannot be used.
std::optional<std::string> set_fault(FaultSettings& settings, std::string_view item);

// The names `set_fault` takes, for help texts: "loss, burst, duplicate, ...".
std::string fault_names();

// What was done to one datagram.
struct FaultAction {
    bool lost = false;
    bool in_outage = false;     // lost because of an outage
    bool duplicated = false;    // a second copy follows it
    bool held_back = false;     // goes after the destination's next datagram
    std::int64_t delay_ns = 0;  // on top of its due time
    std::optional<std::size_t> flipped_byte;

    // "sent", "lost", "lost in outage", or what was done, joined by "; ":
    // "delayed 2.500 ms; byte 12 flipped".
    std::string text() const;
};

// The faults of one destination, drawn in turn for each of its datagrams. The same settings and
// seed give the same actions for the same datagrams. Plain data, one thread at a time.
class FaultModel {
public:
    FaultModel(const FaultSettings& settings, std::uint64_t seed);

    // The action for the next datagram of `size` bytes, due `since_start_ns` after the
    // stream's first sample.
    FaultAction next(std::int64_t since_start_ns, std::size_t size);

    bool any() const { return _any; }

private:
    FaultSettings _settings;
    bool _any;
    std::mt19937_64 _random;
    bool _in_burst = false;
};

}  // namespace engine
