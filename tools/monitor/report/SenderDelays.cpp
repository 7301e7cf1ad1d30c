#include "SenderDelays.h"

#include <algorithm>
#include <tuple>

namespace tools::monitor::report {

SenderDelays::SenderDelays(const TruthTable& truth) {
    for (const TruthRow& row : truth.rows()) {
        if (row.taken && (row.fault.delayed || row.fault.held_back)) {
            _delayed.push_back({row.stream, row.sent_ns, row.sent_ns - row.due_ns});
        }
    }
    // The file is in the order of sending, per stream too; sorting makes sure of it.
    std::stable_sort(_delayed.begin(), _delayed.end(), [](const Delayed& a, const Delayed& b) {
        return std::tie(a.stream, a.sent_ns) < std::tie(b.stream, b.sent_ns);
    });
}

std::optional<std::int64_t> SenderDelays::added_ns(std::uint32_t stream,
                                                   std::int64_t sent_ns) const {
    const auto found = std::lower_bound(
        _delayed.begin(), _delayed.end(), std::tie(stream, sent_ns),
        [](const Delayed& item, const std::tuple<std::uint32_t&, std::int64_t&>& key) {
            return std::tie(item.stream, item.sent_ns) < key;
        });
    if (found == _delayed.end() || found->stream != stream || found->sent_ns != sent_ns) {
        return std::nullopt;
    }
    return found->added_ns;
}

}  // namespace tools::monitor::report
