#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools::monitor::report {

// A run's time cut into at most `column_count` columns of equal width, each a `Cell` that sums
// up what fell into it, so that what a chart draws stays the same size however long the run
// is. The width starts at `first_width` seconds and doubles, each two neighbouring cells
// merging into one, whenever a time falls past the last column: an hour is as many columns
// as a second. Memory grows with the columns used, up to `column_count` cells.
//
// `Cell` is default-constructible as empty and has `void merge(const Cell& later)`.
// Plain data, used from one thread.
template <typename Cell>
class TimeColumns {
public:
    static constexpr std::size_t column_count = 1000;

    explicit TimeColumns(double first_width = 0.001) : _width(first_width) {}

    // The cell that `seconds` (since the start of the run; an earlier time counts as the
    // start) falls into, the columns widened first if it is past the last.
    Cell& at(double seconds) {
        double column = std::floor(std::max(seconds, 0.0) / _width);
        while (column >= double(column_count)) {
            _widen();
            column = std::floor(std::max(seconds, 0.0) / _width);
        }
        const auto index = std::size_t(column);
        if (index >= _cells.size()) {
            _cells.resize(index + 1);
        }
        return _cells[index];
    }

    // Seconds per column: cell i holds what fell into [i * width, (i + 1) * width).
    double width() const { return _width; }
    const std::vector<Cell>& cells() const { return _cells; }

private:
    void _widen() {
        for (std::size_t i = 0; i < _cells.size(); i += 2) {
            Cell merged = _cells[i];
            if (i + 1 < _cells.size()) {
                merged.merge(_cells[i + 1]);
            }
            _cells[i / 2] = merged;
        }
        _cells.resize((_cells.size() + 1) / 2);
        _width *= 2.0;
    }

    std::vector<Cell> _cells;
    double _width;
};

// The lowest and the highest value that fell into a column, with their times: drawn as two
// points in the order they came, so that a spike shows at any width. Floats: a chart needs
// no more, and a column takes 20 bytes.
struct MinMaxCell {
    float low_time = NAN;
    float low = 0.0F;
    float high_time = NAN;
    float high = 0.0F;
    std::uint32_t count = 0;  // values that fell into it, saturating

    bool empty() const { return std::isnan(low_time); }
    // Values that are not finite are not drawn and are left out.
    void add(double seconds, double value);
    void merge(const MinMaxCell& later);
};

// Events counted per column, by kind.
template <std::size_t kinds>
struct CountCell {
    std::array<std::uint64_t, kinds> counts{};

    void merge(const CountCell& later) {
        for (std::size_t k = 0; k < kinds; ++k) {
            counts[k] += later.counts[k];
        }
    }
};

using MinMaxSeries = TimeColumns<MinMaxCell>;

}  // namespace tools::monitor::report
