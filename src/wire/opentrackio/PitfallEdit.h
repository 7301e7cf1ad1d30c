#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "wire/Observation.h"
#include "wire/opentrackio/Pitfalls.h"
#include "wire/opentrackio/Sample.h"

// Inside the library only: what a pitfall case edits, the recommended sample it starts from
// and what a correct receiver reads from it, which each edit keeps true to what it writes.
namespace wire::opentrackio {

struct PitfallEdit {
    nlohmann::json& document;
    wire::Observation& meaning;
    const SampleContext& context;
    PitfallPlace place;
    // JSON only: every character beyond ASCII written as a \u escape (a surrogate pair
    // beyond U+FFFF), as the case asks.
    bool ascii_escapes = false;
};

}  // namespace wire::opentrackio
