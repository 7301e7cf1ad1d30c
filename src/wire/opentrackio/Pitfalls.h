#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/Rate.h"

// The samples of `--fields pitfalls`: a named sequence of cases, each valid against the schema
// and each of a shape that receivers written as the standard's reference parser is written
// stumble on. A stream sends each case for `pitfall_samples` samples (about a second), then the
// next, cycling. One table drives the cases' names, the notes the sender prints, the truth
// file's `adjustment` and what each case does to the recommended sample. Constant data.
namespace wire::opentrackio {

// What a case does to its sample's document (the recommended sample's): defined inside the
// library, where the documents are.
struct PitfallEdit;

// How a case's datagrams go out.
enum class PitfallPackets : std::uint8_t {
    in_order,
    last_segment_first,  // in three segments or more, the last sent first
};

struct Pitfall {
    std::string_view name;   // "transform without id"
    std::string_view trips;  // why it trips receivers, one sentence without its full stop
    void (*edit)(PitfallEdit&) = nullptr;
    PitfallPackets packets = PitfallPackets::in_order;
    bool other_version = false;  // named and summed as the version the stream is not
};

// Every case, in the order a stream sends them.
std::span<const Pitfall> pitfalls();

// The samples each case lasts at `rate`: its whole samples a second rounded up, 30 where the
// rate is unknown (0).
std::uint64_t pitfall_samples(core::Rate rate);

// The case of a stream's sample `index` (from 0), and where in the case it is.
struct PitfallPlace {
    std::size_t pitfall = 0;   // in pitfalls()
    std::uint64_t sample = 0;  // from 0 to pitfall_samples - 1
};
PitfallPlace pitfall_place(std::uint64_t index, core::Rate rate);

// "pitfall: transform without id", as the truth file's adjustment names a case.
std::string_view pitfall_prefix();

}  // namespace wire::opentrackio
