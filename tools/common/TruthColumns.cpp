/*
 * Writes the truth file's header and rows and splits its CSV lines back into fields. The header
 * and the rows are built separately, so a column added, moved or dropped in one must change at the
 * same place in the other. Both walk the channels in the order of core::channels and then the lens
 * encoders, and add the value-fault columns last, under the same flag.
 */
#include "common/TruthColumns.h"

#include <algorithm>
#include <cmath>

#include "wire/text/NumberText.h"

namespace tools {

namespace {

constexpr std::array<std::string_view, truth_value_count> value_names() {
    std::array<std::string_view, truth_value_count> names{};
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        names[i] = core::channels[i].name;
    }
    // The encoders follow the last channel, at the same indexes that truth_values() fills; the two
    // must change together.
    names[core::channel_count] = "zoom";
    names[core::channel_count + 1] = "focus";
    names[core::channel_count + 2] = "iris";
    return names;
}

}  // namespace

const std::array<std::string_view, truth_value_count> truth_value_names = value_names();

std::array<std::optional<double>, truth_value_count> truth_values(
    const wire::Observation& observation) {
    // Every entry starts empty, so a message without encoders leaves the last three empty rather
    // than 0.
    std::array<std::optional<double>, truth_value_count> values{};
    std::copy(observation.values.begin(), observation.values.end(), values.begin());
    if (observation.encoders) {
        values[core::channel_count] = observation.encoders->zoom;
        values[core::channel_count + 1] = observation.encoders->focus;
        values[core::channel_count + 2] = observation.encoders->iris;
    }
    return values;
}

std::string truth_header(bool value_faults) {
    std::string header =
        "due_ns,sent_ns,destination,camera,format,message,sequence,segment,identity,taken";
    for (const std::string_view name : truth_value_names) {
        header += ',';
        header += name;
    }
    header += ",user_bits,adjustment,fault,due_tai_ns,step";
    if (value_faults) {
        header += ",value_fault";
        for (const core::Channel& channel : core::channels) {
            header += ",ideal_";
            header += channel.name;
        }
    }
    return header;
}

std::string truth_row(const engine::SentDatagram& datagram, std::string_view destination,
                      std::string_view camera, std::string_view format, bool value_faults) {
    const wire::Observation& meaning = datagram.meaning;
    // Numbers are joined as they are; the identity, and further on the adjustment, fault and step,
    // go through csv_field(), since a comma in one would shift every column after it. The
    // destination, camera and format are written unquoted, so they must hold no comma, quote or
    // line end. A message without a sequence leaves that field empty.
    std::string row =
        std::to_string(datagram.due_ns) + ',' + std::to_string(datagram.sent_ns) + ',' +
        std::string(destination) + ',' + std::string(camera) + ',' + std::string(format) +
        (meaning.kind == wire::Observation::Kind::sample ? ",sample," : ",constants,") +
        (meaning.sequence ? std::to_string(*meaning.sequence) : "") + ',' +
        std::to_string(datagram.segment) + ',' + csv_field(meaning.identity.text()) +
        (datagram.taken ? ",1" : ",0");
    for (const std::optional<double>& value : truth_values(meaning)) {
        // The comma comes even where there is no value, which keeps the later columns in place:
        // 1.5, nothing, 2 gives ",1.5,,2".
        row += ',';
        if (value) {
            wire::text::append_number_text(row, *value);
        }
    }
    row += ',' + (meaning.user_bits ? std::to_string(*meaning.user_bits) : "") + ',' +
           csv_field(datagram.adjustment) + ',' + csv_field(datagram.fault_text()) + ',' +
           (datagram.due_tai_ns ? std::to_string(*datagram.due_tai_ns) : "") + ',' +
           csv_field(datagram.step);
    if (value_faults) {
        // Null for a message without a record of value faults; its row still gets the commas, so
        // it is as wide as the header.
        const engine::ValueFaultRecord* record = datagram.value_fault.get();
        row += ',';
        if (record != nullptr) {
            row += csv_field(record->text);
        }
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            row += ',';
            // Not a number: a channel the stream does not carry (the relay's OpenTrackIO).
            if (record != nullptr && std::isfinite(record->ideal[i])) {
                wire::text::append_number_text(row, record->ideal[i]);
            }
        }
    }
    return row + '\n';
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\n") == std::string_view::npos) {
        return std::string(text);
    }
    // For example, a"b,c becomes "a""b,c" with the outer quotes added.
    std::string field = "\"";
    for (const char c : text) {
        field += c == '"' ? "\"\"" : std::string(1, c);
    }
    return field + '"';
}

bool split_csv_line(std::string_view line, std::vector<std::string>& fields) {
    // Starts with one empty field, so fields.back() is valid from the first character, and an
    // empty line gives one empty field, not none.
    fields.assign(1, {});
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_quotes && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            in_quotes = !in_quotes;
        } else if (c == ',' && !in_quotes) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return !in_quotes;
}

}  // namespace tools
