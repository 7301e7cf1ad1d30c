#pragma once

#include <string>

#include "SourceStats.h"

namespace tools::monitor {

// Where a source's datagrams came from and arrived at, as "ADDR:PORT", their format, and
// the source or camera the messages name (empty for the text format, which names none, and
// for datagrams that could not be read).
struct SourceKey {
    std::string listen;
    std::string source;
    std::string format = "text";
    std::string identity;

    auto operator<=>(const SourceKey&) const = default;
};

// One JSON object on one line (without its newline) for scripts. `time` is seconds since
// the monitor started. Numbers are exact; a value that JSON cannot hold (nan, inf) is
// written as the string "nan", "inf" or "-inf".
std::string json_report(double time, const SourceKey& key, const SourceReport& report);

// A few lines of the monitor's table, one block per source.
std::string table_block(const SourceKey& key, const SourceReport& report);

}  // namespace tools::monitor
