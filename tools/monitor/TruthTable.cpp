#include "TruthTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/TruthColumns.h"
#include "core/EscapedText.h"
#include "engine/Outgoing.h"

namespace tools::monitor {

namespace {

// The columns, in the order the sender writes them.
enum Column : std::size_t {
    due_ns,
    sent_ns,
    destination,
    camera,
    format,
    message,
    sequence,
    segment,
    identity,
    taken,
    first_value,
    user_bits = first_value + truth_value_count,
    adjustment,
    fault,
    due_tai_ns,  // not read: the monitor judges on the monotonic clock
    step,        // what the verdict does not judge: which axis check a sample belongs to
    column_count,
    // A run with value faults adds these; the verdict judges the values sent, and measures
    // the value faults by the ideal values.
    value_fault = column_count,
    first_ideal,
    value_fault_column_total = first_ideal + core::channel_count,
};
static_assert(value_fault_column_total == column_count + value_fault_column_count);

// No line the sender writes comes near this; a longer one is not a truth row.
constexpr std::size_t max_line = std::size_t{64} * 1024;

// The whole of `text` as a number of type T, or nothing.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The fault column as the flags a verdict goes by; none if the sender writes no such text.
std::optional<TruthFault> parse_fault(std::string_view text) {
    const std::optional<engine::FaultRecord> record = engine::parse_fault_text(text);
    if (!record) {
        return std::nullopt;
    }
    const engine::FaultAction& action = record->fault;
    return TruthFault{action.lost,       record->second_copy, action.duplicated,
                      action.held_back,  action.delay_ns > 0, action.flipped_byte.has_value(),
                      record->never_sent};
}

// How many columns a truth file with `header` has: the sender's columns as they are now, or
// as far as `fault` and any of the columns added after it since (due_tai_ns, step), so that
// a file that an older sender wrote is still judged. None if it is no truth file's header.
std::optional<std::size_t> columns_of(std::string_view header) {
    if (header == truth_header(true)) {
        return value_fault_column_total;
    }
    const std::string current = truth_header();
    if (!current.starts_with(header) ||
        (header.size() < current.size() && current[header.size()] != ',')) {
        return std::nullopt;
    }
    const auto columns = std::size_t(std::count(header.begin(), header.end(), ',')) + 1;
    return columns > fault ? std::optional(columns) : std::nullopt;
}

// Reads the rows line by line, keeping each stream once. Of the columns after `fault`, only
// those of a run with value faults are read: what they did, and the ideal values.
class RowReader {
public:
    explicit RowReader(std::size_t columns) : _columns(columns) {}

    // The row of `fields`, appended to `rows`; or why it is no row.
    // With the value-fault columns, the row's value faults go into `value_faults` and whether
    // it has any into `value_fault_rows`, index for index with `rows`.
    std::optional<std::string> add(const std::vector<std::string>& fields,
                                   std::vector<TruthRow>& rows, std::vector<TruthStream>& streams,
                                   std::vector<TruthValueFaults>& value_faults,
                                   std::vector<bool>& value_fault_rows) {
        if (fields.size() != _columns) {
            return std::to_string(fields.size()) + " fields, not " + std::to_string(_columns);
        }
        std::optional<TruthValueFaults> faults;
        if (_columns == value_fault_column_total) {
            faults = fields[value_fault].empty() ? TruthValueFaults{}
                                                 : parse_value_faults(fields[value_fault]);
            if (!faults) {
                return refusal("value_fault", fields[value_fault],
                               "what the tracker's value faults did to a sample");
            }
            for (std::size_t i = 0; i < core::channel_count; ++i) {
                const std::string& text = fields[first_ideal + i];
                const std::optional<double> ideal = number<double>(text);
                if (!text.empty() && !ideal) {
                    return refusal("ideal_" + std::string(core::channels[i].name), text,
                                   "empty or a number");
                }
                faults->ideal[i] = ideal.value_or(std::nan(""));
            }
        }
        TruthRow row;
        const auto whole = [&](Column column, auto& into) -> bool {
            const auto value = number<std::remove_reference_t<decltype(into)>>(fields[column]);
            if (value) {
                into = *value;
            }
            return value.has_value();
        };
        std::uint32_t camera_number = 0;
        // Times stay far inside what a difference of two of them holds.
        constexpr std::int64_t latest_ns = std::int64_t{1} << 62;
        if (!whole(due_ns, row.due_ns) || row.due_ns < 0 || row.due_ns > latest_ns) {
            return refusal("due_ns", fields[due_ns], "a whole number from 0 to 2^62");
        }
        if (!whole(sent_ns, row.sent_ns) || row.sent_ns < 0 || row.sent_ns > latest_ns) {
            return refusal("sent_ns", fields[sent_ns], "a whole number from 0 to 2^62");
        }
        if (!whole(camera, camera_number) || camera_number == 0) {
            return refusal("camera", fields[camera], "a camera number from 1");
        }
        if (fields[message] == "sample" || fields[message] == "constants") {
            row.kind = fields[message] == "sample" ? wire::Observation::Kind::sample
                                                   : wire::Observation::Kind::constants;
        } else {
            return refusal("message", fields[message], "sample or constants");
        }
        if (!fields[sequence].empty()) {
            row.sequence = number<std::uint64_t>(fields[sequence]);
            if (!row.sequence) {
                return refusal("sequence", fields[sequence], "empty or a whole number");
            }
        }
        if (!whole(segment, row.segment)) {
            return refusal("segment", fields[segment], "a whole number");
        }
        if (fields[taken] != "0" && fields[taken] != "1") {
            return refusal("taken", fields[taken], "0 or 1");
        }
        row.taken = fields[taken] == "1";
        for (std::size_t i = 0; i < truth_value_count; ++i) {
            const std::string& text = fields[first_value + i];
            if (text.empty()) {
                continue;
            }
            const auto value = number<double>(text);
            if (!value) {
                return refusal(truth_value_names[i], text, "empty or a number");
            }
            row.reading.values[i] = *value;
            row.reading.carried |= 1U << i;
        }
        if (!fields[user_bits].empty()) {
            row.reading.user_bits = number<std::uint16_t>(fields[user_bits]);
            if (!row.reading.user_bits) {
                return refusal("user_bits", fields[user_bits], "empty or 0-65535");
            }
        }
        const std::optional<TruthFault> parsed = parse_fault(fields[fault]);
        if (!parsed) {
            return refusal("fault", fields[fault], "what the sender did to a datagram");
        }
        row.fault = *parsed;
        auto stream = stream_of(fields, camera_number, streams);
        if (auto* reason = std::get_if<std::string>(&stream)) {
            return std::move(*reason);
        }
        row.stream = std::get<std::uint32_t>(stream);
        rows.push_back(row);
        if (faults) {
            value_fault_rows.push_back(!fields[value_fault].empty());
            value_faults.push_back(*faults);
        }
        return std::nullopt;
    }

private:
    static std::string refusal(std::string_view column, std::string_view text,
                               std::string_view wanted) {
        return std::string(column) + ' ' + core::quoted(text) + " is not " + std::string(wanted);
    }

    // The stream the row belongs to, added on its first row; or why the row cannot be one of
    // its stream's.
    std::variant<std::uint32_t, std::string> stream_of(const std::vector<std::string>& fields,
                                                       std::uint32_t camera_number,
                                                       std::vector<TruthStream>& streams) {
        const auto key = std::pair(fields[destination], camera_number);
        const auto known = _streams.find(key);
        if (known == _streams.end()) {
            auto to = net::parse_endpoint(fields[destination]);
            if (std::holds_alternative<std::string>(to)) {
                return refusal("destination", fields[destination],
                               "a numeric IPv4 address and port");
            }
            const std::optional<wire::Format> named = wire::format_named(fields[format]);
            if (!named) {
                return refusal("format", fields[format], "text, freed or opentrackio");
            }
            streams.push_back(
                {std::get<net::Endpoint>(to), camera_number, *named, fields[identity]});
            return _streams.emplace(key, std::uint32_t(streams.size() - 1)).first->second;
        }
        const TruthStream& stream = streams[known->second];
        if (fields[format] != wire::format_name(stream.format) ||
            fields[identity] != stream.identity) {
            return "camera " + std::to_string(camera_number) + " to " +
                   core::quoted(fields[destination]) + " changes its format or identity";
        }
        return known->second;
    }

    std::size_t _columns;
    std::map<std::pair<std::string, std::uint32_t>, std::uint32_t> _streams;
};

}  // namespace

const std::array<std::string_view, value_fault_count> value_fault_names{
    "pose delay", "lens delay",          "relocalised",        "walk", "noise", "spike",
    "quantized",  "tracking lost: held", "tracking lost: zero"};

std::optional<TruthValueFaults> parse_value_faults(std::string_view text) {
    TruthValueFaults faults;
    faults.ideal.fill(std::nan(""));
    if (text == "none") {
        return faults;
    }
    // The parts as ValueFaultAction::text() writes them; a delay's names its frames.
    constexpr std::array<std::string_view, value_fault_count> parts{"pose ",
                                                                    "lens ",
                                                                    "relocalised",
                                                                    "walk",
                                                                    "noise",
                                                                    "spike",
                                                                    "quantized",
                                                                    "tracking lost: held",
                                                                    "tracking lost: zero"};
    constexpr std::string_view late = " frames late";
    while (true) {
        const std::size_t end = text.find("; ");
        const std::string_view part = text.substr(0, end);
        std::optional<std::size_t> found;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const bool delay = k <= std::size_t(ValueFault::lens_delay);
            if (delay ? part.starts_with(parts[k]) && part.ends_with(late) : part == parts[k]) {
                found = k;
            }
        }
        if (!found || (faults.kinds >> *found & 1U) != 0) {
            return std::nullopt;
        }
        faults.kinds = std::uint16_t(faults.kinds | 1U << *found);
        if (*found <= std::size_t(ValueFault::lens_delay)) {
            const std::string_view figure =
                part.substr(parts[*found].size(), part.size() - parts[*found].size() - late.size());
            const std::optional<float> frames = number<float>(figure);
            if (!frames || !(*frames > 0.0F) || !std::isfinite(*frames)) {
                return std::nullopt;
            }
            (*found == std::size_t(ValueFault::pose_delay) ? faults.pose_delay_frames
                                                           : faults.lens_delay_frames) = *frames;
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 2);
    }
    // Tracking is lost with its pose held or zero, not both.
    if (faults.has(ValueFault::lost_held) && faults.has(ValueFault::lost_zero)) {
        return std::nullopt;
    }
    return faults;
}

std::variant<TruthTable, std::string> TruthTable::read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "cannot read " + core::quoted(path);
    }
    const auto at = [&](std::size_t line) { return path + ':' + std::to_string(line) + ": "; };
    TruthTable table;
    std::optional<RowReader> reader;
    std::vector<std::string> fields;
    std::string line(max_line + 1, '\0');
    for (std::size_t line_number = 1;; ++line_number) {
        file.getline(line.data(), std::streamsize(line.size()));
        if (file.eof() && file.gcount() == 0) {
            if (line_number == 1) {
                return at(1) + "empty, not a truth file";
            }
            return table;
        }
        if (file.fail() && !file.eof()) {
            return at(line_number) + "longer than " + std::to_string(max_line) + " bytes";
        }
        const std::string_view text(line.data(), std::size_t(file.gcount()) - (file.eof() ? 0 : 1));
        if (file.eof()) {
            // Every row the sender writes ends with a line end: this one is being written.
            return at(line_number) + "the file ends mid-row: is its writer still running?";
        }
        if (line_number == 1) {
            const std::optional<std::size_t> columns = columns_of(text);
            if (!columns) {
                return at(1) + "not a truth file: the header is not tracking-data-send's";
            }
            reader.emplace(*columns);
            table._value_fault_columns = *columns == value_fault_column_total;
        } else if (!split_csv_line(text, fields)) {
            return at(line_number) + "a quote is left open";
        } else if (table._rows.size() == std::numeric_limits<std::uint32_t>::max()) {
            return at(line_number) + "more rows than a verdict numbers";
        } else if (auto reason = reader->add(fields, table._rows, table._streams,
                                             table._value_faults, table._value_fault_rows)) {
            return at(line_number) + *reason;
        }
    }
}

}  // namespace tools::monitor
