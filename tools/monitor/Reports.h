#pragma once

#include <string>

#include "SourceStats.h"
#include "common/Json.h"
#include "net/Endpoint.h"
#include "wire/Formats.h"

namespace tools::monitor {

// A row of the monitor: where a source's datagrams arrived and came from, their format, and
// the source or camera the messages name (none for the text format, which names none, and for
// datagrams that could not be read). Numbers only; reports write them out.
struct SourceKey {
    net::Endpoint listen;
    // The row of every other source, once the table is full; it has no source or format of
    // its own and comes after every other row of its listener.
    bool others = false;
    net::Endpoint source;
    std::optional<wire::Format> format = wire::Format::text;
    wire::Identity identity;

    // clang-tidy 14 takes the 0 that a defaulted <=> compares with for a null pointer.
    auto operator<=>(const SourceKey&) const = default;  // NOLINT(modernize-use-nullptr)

    std::string source_text() const;  // "127.0.0.1:50583", or "other sources"
    std::string format_text() const;  // "text", or "" for the other sources
    // "127.0.0.1:50583 -> 127.0.0.1:7000", with "  freed 5" for a format other than text or a
    // named camera or source, as the table heads the row.
    std::string title() const;
};

// "rate 59.94 (60000/1001)  drift +3.2 ppm", "rate unmatched 37.0000/s" or "rate -".
std::string rate_line(const std::optional<RateSummary>& rate);

// One JSON object on one line (without its newline) for scripts. `time` is seconds since
// the monitor started. Numbers are exact; a value that JSON cannot hold (nan, inf) is
// written as the string "nan", "inf" or "-inf".
std::string json_report(double time, const SourceKey& key, const SourceReport& report);
// The same as a JSON object.
tools::Json report_json(double time, const SourceKey& key, const SourceReport& report);

// A few lines of the monitor's table, one block per source.
std::string table_block(const SourceKey& key, const SourceReport& report);

}  // namespace tools::monitor
