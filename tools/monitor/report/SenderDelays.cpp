/*
 * Turns the truth's rows into a delay series per stream in two passes, as the second needs the
 * earliest send, found by the first, for its time 0.
 */
#include "SenderDelays.h"

#include <algorithm>

namespace tools::monitor::report {

SenderDelays::SenderDelays(const TruthTable& truth) : _streams(truth.streams().size()) {
    for (const TruthRow& row : truth.rows()) {
        if (row.taken) {
            _first_sent_ns = std::min(_first_sent_ns.value_or(row.sent_ns), row.sent_ns);
        }
    }
    for (const TruthRow& row : truth.rows()) {
        if (row.taken && (row.fault.delayed || row.fault.held_back)) {
            const double seconds = double(row.sent_ns - *_first_sent_ns) / 1e9;
            // Due at 2,000,000,000 ns and sent at 2,030,000,000 ns gives 30 ms.
            _streams[row.stream].at(seconds).add(seconds, double(row.sent_ns - row.due_ns) / 1e6);
        }
    }
}

}  // namespace tools::monitor::report
