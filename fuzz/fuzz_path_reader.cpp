// The CSV path reader on any text. Promises: a refusal is one printable line; a path read
// has rows and a finite, non-negative duration, and at any finite moment, held or looped,
// gives finite values for its own columns and 0 for the others (its fields are finite
// numbers and a value between two rows lies between theirs).
#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include "Check.h"
#include "engine/Path.h"

namespace {

void check_values(const engine::Path& path, double seconds, std::string_view input) {
    for (const engine::PathEnd end : {engine::PathEnd::hold_last, engine::PathEnd::loop}) {
        const std::array<double, core::channel_count> values = path.values_at(seconds, end);
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            if (path.has_channel(i)) {
                fuzz::expect(std::isfinite(values[i]), "a path's value at a moment is finite",
                             input);
            } else {
                fuzz::expect(values[i] == 0.0, "a channel without a column is 0", input);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    const std::variant<engine::Path, std::string> read = engine::read_path(input);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        fuzz::expect_reason(*reason, input);
        fuzz::expect(reason->starts_with("line "), "a reason names the line", input);
        return 0;
    }
    const auto& path = std::get<engine::Path>(read);
    fuzz::expect(path.row_count() >= 1, "a path has a row", input);
    const double duration = path.duration();
    fuzz::expect(std::isfinite(duration) && duration >= 0.0,
                 "a path's duration is finite and not negative", input);
    constexpr double largest = std::numeric_limits<double>::max();
    for (const double seconds :
         {-largest, -1.0, 0.0, 0.5, 1.0, duration, duration / 3.0, duration * 1.5, 1e9, largest}) {
        check_values(path, seconds, input);
    }
    return 0;
}
