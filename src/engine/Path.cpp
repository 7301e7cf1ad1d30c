/*
 * Turns CSV text into a path held as one vector of times plus one vector per named channel, and
 * works out channel values at a moment from them. Reading goes from whole file to text, then line
 * by line: the header fixes which column each field goes to, and each later row is split in that
 * same order. The first problem found ends the reading with a message that carries its line
 * number, to which the file reader adds the file's name. The checks made while reading (at least
 * one row, strictly rising times, a finite span, columns of equal length) are what the lookup
 * relies on, as it tests none of them again.
 */
#include "engine/Path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace engine {

namespace {

constexpr std::string_view time_column = "time";

// Gives a view into the same characters, so it is valid only as long as the text behind it. Blank
// text has to return early: `substr` throws when its start is npos.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string line_prefix(std::size_t line) { return "line " + std::to_string(line) + ": "; }

std::string column_names() { return std::string(time_column) + ", " + core::channel_names(); }

// The text's lines one at a time, numbered from 1, without their line ends.
class Lines {
public:
    explicit Lines(std::string_view text) : _text(text) {}

    // The next line that holds more than spaces and tabs, or none at the end of the text.
    std::optional<std::string_view> next_filled() {
        // Blank lines are passed over here but still counted by `advance`, so messages name the
        // line as an editor shows it.
        while (!_ended) {
            std::string_view line = advance();
            if (!trimmed(line).empty()) {
                return line;
            }
        }
        return std::nullopt;
    }

    // The number of the line `next_filled` returned last.
    std::size_t number() const { return _number; }

private:
    std::string_view advance() {
        ++_number;
        // A last line without a line end stops at the text's size, as `find` then gives npos, the
        // largest value.
        const std::size_t end = std::min(_text.find('\n', _next), _text.size());
        std::string_view line = _text.substr(_next, end - _next);
        _ended = end == _text.size();
        // This may point one past the size, but only when `_ended` is set, and then `next_filled`
        // calls `advance` no more. Text that ends in a line end gives one more, empty line, which
        // is skipped as blank.
        _next = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }

    std::string_view _text;
    std::size_t _next = 0;
    std::size_t _number = 0;
    bool _ended = false;
};

// What each field of a row holds: the time, or the channel at an index of `core::channels`.
using ColumnTarget = std::optional<std::size_t>;  // none: the time

}  // namespace

// `at` throws std::out_of_range for an index that is no channel.
bool Path::has_channel(std::size_t channel) const { return _columns.at(channel).has_value(); }

std::array<double, core::channel_count> Path::values_at(double seconds, PathEnd end) const {
    const double first = _times.front();
    const double length = duration();
    // A path of one row has length 0, for which `fmod` would give NaN. With times from 2 to 6,
    // second 11 becomes 2 + fmod(9, 4) = 3, and second 6 itself becomes 2, the first row again.
    if (end == PathEnd::loop && length > 0.0 && seconds > first) {
        seconds = first + std::fmod(seconds - first, length);
    }
    // The first row strictly later than `seconds`, so a moment equal to a row's time falls in the
    // segment that starts there.
    const auto after = std::upper_bound(_times.begin(), _times.end(), seconds);
    std::array<double, core::channel_count> values{};
    // Outside the rows there is no pair to interpolate between: the nearest end row holds. The
    // last row's own time also comes here, since no row is later than it.
    if (after == _times.begin() || after == _times.end()) {
        const std::size_t row = after == _times.begin() ? 0 : _times.size() - 1;
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            values[i] = _columns[i] ? (*_columns[i])[row] : 0.0;
        }
        return values;
    }
    const auto row = static_cast<std::size_t>(after - _times.begin()) - 1;
    // At least 0 and below 1, and never a division by zero, because times rise strictly. With rows
    // at 0 and 2.5, second 1 gives 0.4, so a value going from 0 to 1.2 is 0.48 there.
    const double fraction = (seconds - _times[row]) / (_times[row + 1] - _times[row]);
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        if (_columns[i]) {
            // std::lerp is exact at a fraction of 0, so each row's time gives its own values.
            values[i] = std::lerp((*_columns[i])[row], (*_columns[i])[row + 1], fraction);
        }
    }
    return values;
}

std::variant<Path, std::string> read_path(std::string_view csv) {
    Lines lines(csv);
    const std::optional<std::string_view> header = lines.next_filled();
    if (!header) {
        return line_prefix(1) + "empty, expected a header row such as time,x,pan";
    }
    const std::size_t header_line = lines.number();

    Path path;
    std::vector<ColumnTarget> targets;
    bool has_time = false;
    std::size_t start = 0;
    // `<=` rather than `<`, so that a comma at the very end still yields a last, empty name to be
    // judged. Once no comma is left, `start` becomes size + 1 and the loop ends.
    while (start <= header->size()) {
        const std::size_t comma = std::min(header->find(',', start), header->size());
        const std::string_view name = trimmed(header->substr(start, comma - start));
        start = comma + 1;
        const std::string prefix = line_prefix(header_line);
        // Tested before the names, so a file that begins with its data, such as "0,0,-10", is told
        // that the header is missing rather than that column 0 is unknown.
        if (core::parse_number(name)) {
            return prefix + "no header row: expected column names such as time,x,pan, found " +
                   core::quoted(name);
        }
        if (name == time_column) {
            if (has_time) {
                return prefix + "column time appears twice";
            }
            has_time = true;
            targets.emplace_back(std::nullopt);
            continue;
        }
        const std::optional<std::size_t> channel = core::channel_named(name);
        if (!channel) {
            return prefix + "unknown column " + core::quoted(name) +
                   " (columns: " + column_names() + ")";
        }
        const std::size_t index = *channel;
        if (path._columns[index]) {
            return prefix + "column " + std::string(name) + " appears twice";
        }
        // An empty vector, as opposed to none, marks the channel as present: the test for a
        // repeated name, the reserving and `values_at` all go by that.
        path._columns[index].emplace();
        targets.emplace_back(index);
    }
    if (!has_time) {
        return line_prefix(header_line) + "no time column";
    }

    // Reserving for every line at once keeps a long path from being copied as it grows.
    const auto line_ends = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
    // One more than the line ends, for a last line without one. The cap keeps a huge file from
    // reserving more than the rows that could be accepted.
    const std::size_t expected_rows = std::min(line_ends + 1, Path::max_rows);
    path._times.reserve(expected_rows);
    for (auto& column : path._columns) {
        if (column) {
            column->reserve(expected_rows);
        }
    }

    std::string_view first_time_text;
    std::size_t first_line = 0;
    std::string_view previous_time_text;
    std::size_t previous_line = 0;
    while (const std::optional<std::string_view> row = lines.next_filled()) {
        const std::string prefix = line_prefix(lines.number());
        const auto fields = static_cast<std::size_t>(std::count(row->begin(), row->end(), ',')) + 1;
        // Checked before splitting, so the loop below finds exactly one field per target. In a
        // shorter row `start` would pass the end and `substr` would throw.
        if (fields != targets.size()) {
            return prefix + std::to_string(fields) + " fields, but the header has " +
                   std::to_string(targets.size());
        }
        // Exactly `max_rows` rows are accepted; only a further filled row is refused.
        if (path._times.size() == Path::max_rows) {
            return prefix + "more than " + std::to_string(Path::max_rows) + " rows";
        }
        start = 0;
        for (const ColumnTarget& target : targets) {
            const std::size_t comma = std::min(row->find(',', start), row->size());
            const std::string_view text = trimmed(row->substr(start, comma - start));
            start = comma + 1;
            const std::optional<double> value = core::parse_number(text);
            if (!value) {
                return prefix + core::quoted(text) + " in column " +
                       std::string(target ? core::channels[*target].name : time_column) +
                       " is not a number";
            }
            if (target) {
                // Channels left of the time column are stored before the row's time is checked. A
                // refused row leaves the columns uneven, but the whole path is then dropped, so a
                // returned path has one value per time in each column.
                path._columns[*target]->push_back(*value);
                continue;
            }
            // Equal times are refused too, since `values_at` divides by the step between rows.
            if (!path._times.empty() && !(*value > path._times.back())) {
                return prefix + "time " + std::string(text) + " is not after " +
                       std::string(previous_time_text) + " on line " +
                       std::to_string(previous_line);
            }
            // A span beyond the largest double would make the duration and the steps between
            // rows infinite, and the values between them NaN.
            if (!path._times.empty() && !std::isfinite(*value - path._times.front())) {
                return prefix + "time " + std::string(text) + " is too far after " +
                       std::string(first_time_text) + " on line " + std::to_string(first_line) +
                       ": a path spans at most 1.7976931348623157e308 seconds";
            }
            if (path._times.empty()) {
                // The time texts are views into `csv`, kept so that messages quote a time as it
                // was written.
                first_time_text = text;
                first_line = lines.number();
            }
            path._times.push_back(*value);
            previous_time_text = text;
            previous_line = lines.number();
        }
    }
    // `duration` and `values_at` read the first and last time without asking whether there is one.
    if (path._times.empty()) {
        return line_prefix(header_line) + "no rows after the header";
    }
    return path;
}

std::variant<Path, std::string> read_path_file(const std::string& file_path) {
    const auto cannot_read = [&](int error) {
        return core::quoted(file_path) +
               ": cannot be read: " + std::generic_category().message(error);
    };
    // Binary mode leaves line ends as they are in the file, and `Lines` strips the carriage
    // returns. The pointer closes the file on every return.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(file_path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        return cannot_read(errno);
    }
    std::string text;
    constexpr std::size_t chunk = 1 << 16;
    std::size_t length = 0;
    // A read that fills its whole chunk may have more behind it, so the loop goes on; a short one
    // means the end or an error. A file of exactly 65536 bytes takes a second read, which gives 0.
    do {
        text.resize(length + chunk);
        length += std::fread(text.data() + length, 1, chunk, file.get());
    } while (length == text.size());
    // `fread` comes up short both at the end and on an error, so only this tells a partly read
    // file from a complete one.
    if (std::ferror(file.get()) != 0) {
        return cannot_read(errno);
    }
    // Drops the zero bytes of the last chunk that were not filled, which would otherwise be read
    // as part of the text.
    text.resize(length);
    auto path = read_path(text);
    if (auto* error = std::get_if<std::string>(&path)) {
        *error = core::quoted(file_path) + ": " + *error;
    }
    return path;
}

}  // namespace engine
