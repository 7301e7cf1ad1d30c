#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/NumberInput.h"

// Faults a network does to datagrams, made on purpose and repeatably from a seed, so that a
// receiver can be tested against them and its figures compared with what was done.
namespace engine {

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

// One kind of fault as a user names it: "NAME=VALUE", its value one number within its bounds
// or, for two-part values, two numbers joined by `separator`; each read as its quantity, so
// that a percentage may end in "%" and a time have a unit ("loss=5%", "jitter=1.5ms",
// "outage=500ms/10s").
struct FaultKind {
    std::string_view name;
    std::string_view value;  // the value's form, as help shows it: "P", "P:LEN", "MS"
    std::string_view form;   // as a refusal describes it: "P (percent)"
    std::string_view help;   // what the fault does, in one sentence
    double FaultSettings::*first;
    double lowest;
    double highest;
    double FaultSettings::*second = nullptr;  // two-part values only
    char separator = 0;
    double second_lowest = 0.0;
    // Two-part values: what the two must also satisfy, and how a refusal says so.
    bool (*consistent)(const FaultSettings&) = nullptr;
    std::string_view consistency = {};
    core::Quantity quantity = core::Quantity::plain;         // of the first number
    core::Quantity second_quantity = core::Quantity::plain;  // of the second
};

// Every fault there is, in the order help and messages list them.
extern const std::array<FaultKind, 9> fault_kinds;

// Sets the fault one "NAME=VALUE" item names (loss=5, burst=10:4, duplicate=1, reorder=2,
// delay=20, jitter=5, corrupt=0.5, outage=2/10, drift=-50; loss=5%, delay=20ms, outage=2s/1min) in
// `settings`, or says in one line why the item cannot be used and leaves `settings` as it was.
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
    // "delayed 2.500000 ms; byte 12 flipped".
    std::string text() const;
    // The action `text` says, or none if it is no text that text() writes. A delay comes back
    // to the nanosecond, as the text writes it.
    static std::optional<FaultAction> from_text(std::string_view text);

    bool operator==(const FaultAction&) const = default;
};

// The faults of one destination, drawn in turn for each of its datagrams. The same settings and
// seed give the same actions for the same datagrams. Plain data, one thread at a time.
class FaultModel {
public:
    FaultModel(const FaultSettings& settings, std::uint64_t seed);

    // The action for the next datagram of `size` bytes, due `since_start_ns` after the
    // stream's first sample.
    FaultAction next(std::int64_t since_start_ns, std::size_t size);

private:
    FaultSettings _settings;
    bool _acts_on_datagrams;  // drift alone acts on the stream's clock, not on datagrams
    std::mt19937_64 _random;
    bool _in_burst = false;
};

}  // namespace engine
