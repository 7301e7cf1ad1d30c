#pragma once

#include <string>

#include "SourceStats.h"
#include "common/Json.h"
#include "net/Endpoint.h"
#include "wire/Formats.h"
#include "wire/StreamTable.h"

namespace tools::monitor {

// A row of the monitor: a stream of the table (wire::StreamTable), keyed by where its
// datagrams arrived and came from, their format and the source or camera they name.
using SourceKey = wire::StreamKey;

// "rate 59.94 (60000/1001)  drift +3.2 ppm", "rate unmatched 37.0000/s" or "rate -".
std::string rate_line(const std::optional<RateSummary>& rate);

// A row's figures as one JSON object for scripts. `time` is seconds since the monitor
// started. Numbers are exact; a value that JSON cannot hold (nan, inf) is written as the
// string "nan", "inf" or "-inf".
tools::Json report_json(double time, const SourceKey& key, const SourceReport& report);
// The same on one line, without its newline, as --json prints it.
std::string report_json_line(double time, const SourceKey& key, const SourceReport& report);

// A few lines of the monitor's table, one block per source.
std::string table_block(const SourceKey& key, const SourceReport& report);

}  // namespace tools::monitor
