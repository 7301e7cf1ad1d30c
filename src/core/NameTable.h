#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Lookups in the tables that give things their names (channels, formats, fault reasons,
// options): `name_of` projects an entry to its name; by default the entry is the name.

// The position of `name` in `table`. Called where a constant is needed, an unknown name does
// not compile, so a misspelt channel or reason is caught by the compiler.
template <typename Table, typename NameOf = std::identity>
consteval std::size_t index_named(const Table& table, std::string_view name, NameOf name_of = {}) {
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (std::string_view(std::invoke(name_of, table[i])) == name) {
            return i;
        }
    }
    throw "no entry of that name";
}

// The entry of that name, as `index_named` checks it at compile time.
template <typename Table, typename NameOf = std::identity>
consteval auto entry_named(const Table& table, std::string_view name, NameOf name_of = {}) {
    return table[index_named(table, name, name_of)];
}

// The position of `name` in `table`, for a name read at run time; empty if there is none.
template <typename Table, typename NameOf = std::identity>
constexpr std::optional<std::size_t> find_named(const Table& table, std::string_view name,
                                                NameOf name_of = {}) {
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (std::string_view(std::invoke(name_of, table[i])) == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Every name of `table` in order, joined by ", " (with `last` before the final one, if
// given): "x, y, z", or "sine, triangle, square or noise".
template <typename Table, typename NameOf = std::identity>
std::string names_of(const Table& table, NameOf name_of = {}, std::string_view last = ", ") {
    std::string names;
    const std::size_t count = std::size(table);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            names += i + 1 == count ? last : std::string_view(", ");
        }
        names += std::string_view(std::invoke(name_of, table[i]));
    }
    return names;
}

}  // namespace core
