/*
 * Turns the --timestamps option into the seconds to add to the real-time clock, or a refusal in
 * one line.
 */
#include "common/TimestampOption.h"

#include "core/EscapedText.h"
#include "core/NameTable.h"
#include "core/TaiOffset.h"

namespace tools {

namespace {

std::variant<Timescale, std::string> parse_timescale(std::string_view text) {
    if (const auto found = core::find_named(timescale_names, text)) {
        // What is found converts straight to the enum, so the names must keep its order: "utc",
        // the second, gives Timescale::utc.
        return Timescale(*found);
    }
    return core::quoted(text) + " is not " +
           core::names_of(timescale_names, std::identity{}, " or ");
}

}  // namespace

std::variant<TimestampOffset, std::string> read_timestamp_offset(const CommandLine& line) {
    Timescale timescale = Timescale::tai;
    if (auto refused = line.read(option::timestamps, timescale, parse_timescale)) {
        return *refused;
    }
    // Returns before TAI-UTC is looked up, so utc works on a machine where that offset is not
    // known.
    if (timescale == Timescale::utc) {
        return TimestampOffset{};
    }
    auto offset = core::current_tai_offset();
    if (const auto* reason = std::get_if<std::string>(&offset)) {
        return CommandLine::refusal(option::timestamps,
                                    "tai needs TAI-UTC, which is not known here: " + *reason +
                                        "; install tzdata, or give --timestamps utc");
    }
    const auto& known = std::get<core::TaiOffset>(offset);
    return TimestampOffset{known.seconds, known.caveat};
}

}  // namespace tools
