#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "wire/opentrackio/Fields.h"
#include "wire/opentrackio/Sample.h"

// Inside the library only: draws the fields of a sample for the field sets that choose them
// per sample, from a seed, so that the same seed gives the same fields.
namespace wire::opentrackio {

class FieldDraw {
public:
    FieldDraw(FieldSet set, std::uint64_t seed) : _set(set), _random(seed) {}

    FieldSet set() const { return _set; }

    // Whether a field that is not required is there: always with `all`, never with `minimal`,
    // one time in two with `random`.
    bool present(const Field& field);

    // A value in the field's domain with the members `present` chooses. `all` varies values
    // across the domain; `random` takes its edges one time in three: 0 where allowed, the
    // least and the greatest, the shortest and the longest text, the fewest and most items.
    nlohmann::json value(const Field& field);

    // A whole number from `lo` to `hi`, evenly.
    std::uint64_t whole(std::uint64_t lo, std::uint64_t hi);

private:
    bool edge();
    double number(const Field& field);
    std::string text(const Field& field);
    std::size_t item_count(const Field& field);

    FieldSet _set;
    std::mt19937_64 _random;
};

}  // namespace wire::opentrackio
