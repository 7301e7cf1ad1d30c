#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TruthTable.h"
#include "common/Json.h"

namespace tools::monitor {

// What a sample that arrived said of the tracker itself: OpenTrackIO's tracker.status, which
// the sender writes as "lost" while its tracking is lost and "tracking" otherwise.
enum class TrackerSaid : std::uint8_t { nothing, lost, other };

// One sample of a stream as the verdict saw it.
struct SampleSeen {
    std::uint32_t row = 0;  // the truth's row that holds its values and its value faults
    std::int64_t sent_ns = 0;
    bool arrived = false;  // a copy of it arrived
    bool as_sent = false;  // and with the values the truth says were sent
    TrackerSaid said = TrackerSaid::nothing;
};

// What the value faults the truth marks on a stream's samples did, kind by kind, measured from
// the samples that arrived as sent (whose values are then the truth's sent values, to the bit)
// against the ideal values the truth gives beside them. A difference of an angle is taken the
// shorter way round. A channel counts as touched where some arrived value is off its ideal by
// more than a billionth of its size (at least 1e-9); a format that rounds (FreeD) touches every
// channel it carries so. Plain data.
class ValueFaultFigures {
public:
    struct Kind {
        ValueFault kind = ValueFault::noise;
        std::uint64_t marked = 0;   // samples the truth marks with it
        std::uint64_t arrived = 0;  // of those, arrived
        std::uint64_t as_sent = 0;  // of those, arrived as sent
        // What was measured of it, each figure at its place in the JSON object json() gives
        // ("sigma/pan", "largest"); none: null.
        struct Figure {
            std::string place;
            std::variant<std::monostate, double, std::uint64_t, std::string_view> value;
        };
        std::vector<Figure> measured;
        std::string text;  // the same in words: "sigma pan 0.01003"

        template <typename Value>
        void add(std::string place, Value value) {
            measured.push_back({std::move(place), value});
        }
    };
    struct Stream {
        std::vector<Kind> kinds;    // those the truth marks some sample with, in ValueFault order
        std::uint32_t touched = 0;  // bit c: channel c is touched (see the class comment)
    };

    // `samples`: each stream's samples that have value faults in the truth, by stream in the
    // order of the truth's streams.
    ValueFaultFigures(const TruthTable& truth, std::vector<std::vector<SampleSeen>> samples);

    const std::vector<Stream>& streams() const { return _streams; }

    // The stream's kinds as JSON: [{"kind", "marked", "arrived", "as_sent", "measured",
    // "text"}, ...], then its touched channels by name.
    Json json(std::size_t stream) const;
    Json touched_json(std::size_t stream) const;

    // One touched channel of a stream over the run: each sample's ideal value and, where it
    // arrived as sent, the value that arrived, by the send time of its row.
    struct Point {
        std::int64_t sent_ns;
        double ideal;
        std::optional<double> arrived;
    };
    struct Trace {
        std::size_t channel;
        std::vector<Point> points;
    };
    std::vector<Trace> traces(std::size_t stream) const;

private:
    const TruthTable* _truth;
    std::vector<std::vector<SampleSeen>> _samples;  // each stream's, by due time
    std::vector<Stream> _streams;
};

}  // namespace tools::monitor
