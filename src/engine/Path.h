#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/TrackingFrame.h"

namespace engine {

// A recorded path: channel values at given times, read from CSV text, such as
//
//   time,x,pan
//   0,0,-10
//   2.5,1.2,10
//
// The header names `time` (seconds since the stream started) and any of the channel columns
// by their names in `core::channels`, in any order. Spaces and tabs around a field are allowed,
// lines may end in CRLF, and blank lines are skipped. Each field is a finite decimal number
// written as the command-line tools take one ("-1.5", "2e3"; no sign "+", no spaces inside).
// Times increase strictly from row to row, and the last lies at most the largest double
// (about 1.8e308 seconds) after the first.
//
// Between two rows a value moves in a straight line; before the first row it is the first
// row's; after the last row it is the last row's, or with PathEnd::loop the path starts over:
// from the first row's time on, a moment is taken modulo the path's duration (last time minus
// first time), so the seam jumps from the last row to the first unless they are written
// alike. A path of one row is constant.
//
// A read path has at least one row and is immutable; its const functions are safe to call
// from many threads at once, and a path is shared between cameras by a pointer to const.
// Reading either gives a path or a one-line reason naming the line ("line 7: ...").

enum class PathEnd { hold_last, loop };

class Path {
public:
    // More rows than this are refused rather than risk exhausting memory on a runaway file:
    // ten million rows are over two days at 50 samples a second.
    static constexpr std::size_t max_rows = 10'000'000;

    // Whether the path has a column for the channel at `channel` in `core::channels`.
    bool has_channel(std::size_t channel) const;

    std::size_t row_count() const { return _times.size(); }
    double duration() const { return _times.back() - _times.front(); }

    // Every channel's value at `seconds` (finite): the path's columns as described above, 0.0 for a
    // channel the path has no column for. Each row's own time gives its values exactly. One
    // binary search over the times, so a long path costs O(log rows).
    std::array<double, core::channel_count> values_at(double seconds, PathEnd end) const;

private:
    friend std::variant<Path, std::string> read_path(std::string_view csv);

    Path() = default;

    std::vector<double> _times;
    // One vector per channel the path has, in `core::channels` order; a column-wise layout keeps a
    // million-row path of few channels small.
    std::array<std::optional<std::vector<double>>, core::channel_count> _columns;
};

// The path written in `csv`, or why it cannot be one. Reading is linear in the text.
std::variant<Path, std::string> read_path(std::string_view csv);

// The path in the file at `file_path`. The reason names the file: "\"moves.csv\": line 7:
// ..." or "\"moves.csv\": cannot be read: No such file or directory".
std::variant<Path, std::string> read_path_file(const std::string& file_path);

}  // namespace engine
