/*
 * Scores each known name against the typed one with an edit-distance table and keeps the lowest
 * score that passes the nearness test. The result is a view into the caller's storage, so it lasts
 * only as long as the text behind `known`.
 */
#include "common/NearestName.h"

#include <algorithm>
#include <vector>

namespace tools {

namespace {

constexpr std::size_t most_edits = 2;

// The optimal string alignment distance: Levenshtein's, with a swap of neighbours as one edit,
// since that is the commonest slip on a keyboard.
std::size_t edits_between(std::string_view a, std::string_view b) {
    const std::size_t columns = b.size() + 1;
    // Cell (i, j) holds the distance between the first i letters of `a` and the first j of `b`.
    std::vector<std::size_t> distance((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return distance[i * columns + j];
    };
    for (std::size_t i = 0; i <= a.size(); ++i) {
        at(i, 0) = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        at(0, j) = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + changed});
            // "ab" against "ba" costs 1 here, at(0, 0) + 1, where single-letter edits alone give
            // 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

}  // namespace

std::optional<std::string_view> nearest_name(std::string_view typed,
                                             std::span<const std::string_view> known) {
    std::optional<std::string_view> nearest;
    std::size_t nearest_edits = 0;
    for (const std::string_view name : known) {
        const std::size_t edits = edits_between(typed, name);
        // Four letters allow one edit, five allow two; an empty `typed` matches nothing, since 0 <
        // 0 fails.
        const bool near = edits <= most_edits && 2 * edits < typed.size();
        if (near && (!nearest || edits < nearest_edits)) {
            nearest = name;
            nearest_edits = edits;
        }
    }
    return nearest;
}

}  // namespace tools
