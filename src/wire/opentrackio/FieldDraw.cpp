/*
 * Draws JSON values that fit the field table, recursing from a field into its members or list
 * items until it reaches leaves. `value` picks the way to draw by the field's kind, `present`
 * thins out the optional members, and `edge` decides when a bound is taken in place of an ordinary
 * draw. The randomness comes from the one engine `_random`, so adding, dropping or reordering a
 * draw changes what follows it for a given seed.
 */
#include "wire/opentrackio/FieldDraw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace wire::opentrackio {

namespace {

using nlohmann::json;

// Where a field has no bounds of its own, `all` draws from this far either side of 0 and
// `random`'s edges are the largest finite numbers.
constexpr double usual_reach = 1000.0;
constexpr double largest_double = std::numeric_limits<double>::max();
constexpr std::size_t most_items_drawn = 4;  // for a list with no upper bound

}  // namespace

std::uint64_t FieldDraw::whole(std::uint64_t lo, std::uint64_t hi) {
    // `lo` must not exceed `hi`, or the result is undefined. The distribution is built anew per
    // call, so only the engine carries state between draws.
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(_random);
}

// Outside `random` the test stops before `whole`, so the other sets spend no number from the
// engine here.
bool FieldDraw::edge() { return _set == FieldSet::random && whole(0, 2) == 0; }

bool FieldDraw::present(const Field& field) {
    if (field.required) {
        return true;
    }
    switch (_set) {
        case FieldSet::all:
            return true;
        case FieldSet::random:
            return whole(0, 1) == 1;
        case FieldSet::recommended:
        case FieldSet::minimal:
        case FieldSet::pitfalls:
            break;
    }
    return false;
}

double FieldDraw::number(const Field& field) {
    const bool bounded_below = std::isfinite(field.lo);
    const bool bounded_above = std::isfinite(field.hi);
    if (edge()) {
        std::array<double, 3> edges{
            bounded_below ? field.lo : -largest_double,
            bounded_above ? field.hi : largest_double,
            0.0,
        };
        if (field.above_lo) {
            edges[0] = std::nextafter(field.lo, largest_double);  // the least above the bound
        }
        // 0 is offered only inside the domain: a field from 1 up chooses between its two bounds
        // alone.
        const bool zero_allowed = field.lo < 0.0 || (field.lo == 0.0 && !field.above_lo);
        return edges[whole(0, zero_allowed && field.hi >= 0.0 ? 2 : 1)];
    }
    const double lo = bounded_below ? field.lo : -usual_reach;
    // With no upper bound, a field from 1 draws from 1 to 2001, and one with no bounds from -1000
    // to 1000.
    const double hi = bounded_above ? field.hi : lo + 2 * usual_reach;
    const double drawn = std::uniform_real_distribution<double>(lo, hi)(_random);
    // The distribution can return its lower end, which `above_lo` excludes; for 0 to 2000 the
    // midpoint, 1000, stands in.
    return field.above_lo && drawn <= field.lo ? (lo + hi) / 2 : drawn;
}

std::string FieldDraw::text(const Field& field) {
    if (edge()) {
        return std::string(whole(0, 1) == 0 ? 1 : longest_text, 'x');
    }
    const std::string name = field.key.empty() ? std::string("entry") : std::string(field.key);
    return name + " " + std::to_string(whole(1, 9999));
}

std::size_t FieldDraw::item_count(const Field& field) {
    // A list needs a finite `lo` of 0 or more: converting minus infinity to an integer is
    // undefined.
    const auto fewest = std::size_t(field.lo);
    const std::size_t most =
        std::isfinite(field.hi) ? std::size_t(field.hi) : std::max(fewest, most_items_drawn);
    if (edge()) {
        return whole(0, 1) == 0 ? fewest : most;
    }
    if (_set == FieldSet::all) {
        return std::max<std::size_t>(fewest, std::min<std::size_t>(most, 3));
    }
    // At most two above the fewest: a list from 1 item with no upper bound gets 1 to 3.
    return whole(fewest, std::min(most, fewest + 2));
}

json FieldDraw::value(const Field& field) {
    switch (field.kind) {
        case FieldKind::object: {
            json object = json::object();
            for (const Field& member : field.members) {
                if (present(member)) {
                    object[std::string(member.key)] = value(member);
                }
            }
            // With `random`, three optional members are all left out one time in eight; one is
            // then drawn so that the object still meets `needs_member`.
            if (field.needs_member && object.empty() && !field.members.empty()) {
                const Field& member = field.members[whole(0, field.members.size() - 1)];
                object[std::string(member.key)] = value(member);
            }
            return object;
        }
        case FieldKind::list: {
            json list = json::array();
            const std::size_t count = item_count(field);
            for (std::size_t i = 0; i < count; ++i) {
                list.push_back(value(field.members.front()));
            }
            return list;
        }
        case FieldKind::number:
            return number(field);
        case FieldKind::whole: {
            // These conversions rely on the table giving whole fields finite bounds that are not
            // negative.
            const auto lo = std::uint64_t(field.lo);
            const auto hi = std::uint64_t(field.hi);
            if (edge()) {
                return whole(0, 1) == 0 ? lo : hi;
            }
            // Far from the edges as a rule: bounds as wide as 2^48 would draw nothing else.
            return whole(lo, std::min(hi, lo + 1000));
        }
        case FieldKind::boolean:
            return whole(0, 1) == 1;
        case FieldKind::text:
            return text(field);
        case FieldKind::choice:
            return std::string(field.choices[whole(0, field.choices.size() - 1)]);
        case FieldKind::urn:
            return random_urn(_random);
        case FieldKind::mac: {
            constexpr std::string_view digits = "0123456789abcdef";
            // Drawn once, before the loop, so that one address never mixes separators.
            const char separator = whole(0, 1) == 0 ? ':' : '-';
            std::string text;
            for (int i = 0; i < 6; ++i) {
                const auto byte = whole(0, 255);
                if (i > 0) {
                    text += separator;
                }
                // High half first, always two digits: 5 gives "05" and 165 gives "a5".
                text += digits[byte >> 4];
                text += digits[byte & 0xf];
            }
            return text;
        }
    }
    return nullptr;
}

}  // namespace wire::opentrackio
