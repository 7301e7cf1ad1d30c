#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TrackingFrame.h"
#include "engine/Outgoing.h"
#include "wire/Observation.h"

// The truth file, as tracking-data-send and tracking-data-relay --truth write it and the
// monitor reads it back: its columns, its rows and its CSV fields, declared once for all sides.
namespace tools {

// The values a truth row gives a correct receiver, as the file's columns name them: every
// channel, then the lens encoders.
inline constexpr std::size_t truth_value_count = core::channel_count + 3;
extern const std::array<std::string_view, truth_value_count> truth_value_names;

// A message's values in the order of truth_value_names; empty where it carries none.
std::array<std::optional<double>, truth_value_count> truth_values(
    const wire::Observation& observation);

// The header row, without its line end. With `value_faults` (a run whose tracker faults its own
// values), after the columns every file has: `value_fault`, what they did to the sample, and
// `ideal_x` ... `ideal_aperture`, the camera model's values before them. A file of a run
// without them has the columns every file has and no more, as it always had.
std::string truth_header(bool value_faults = false);

// The row of one datagram, with its line end: `destination` as the destination column names
// it, `camera` the stream's number from 1 and `format` the format's name; with
// `value_faults`, the columns the header has then (empty for a message without a sample).
std::string truth_row(const engine::SentDatagram& datagram, std::string_view destination,
                      std::string_view camera, std::string_view format, bool value_faults = false);

// How many columns a file with value faults adds: value_fault and one ideal_ per channel.
inline constexpr std::size_t value_fault_column_count = 1 + core::channel_count;

// A field as CSV has it: quoted, with its quotes doubled, when it holds a comma, a quote or a
// line end.
std::string csv_field(std::string_view text);

// The fields of one CSV line into `fields`; a quoted field may hold commas and doubled
// quotes. False if a quote is left open.
bool split_csv_line(std::string_view line, std::vector<std::string>& fields);

}  // namespace tools
