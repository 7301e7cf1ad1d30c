#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "Converter.h"
#include "ReceivedSamples.h"
#include "engine/Outgoing.h"
#include "engine/ValueFaults.h"
#include "wire/Formats.h"
#include "wire/Observation.h"

namespace tools::relay {

// The seed index of input stream `stream`'s value faults of setting `setting` (of `settings`),
// for engine::value_fault_seed with the run's seed: apart for every input and setting, and the
// same for the same input in every run with the same settings.
constexpr std::size_t value_fault_index(std::uint32_t stream, std::size_t setting,
                                        std::size_t settings) {
    return std::size_t(stream) * settings + setting;
}

// The time between an input stream's samples, which its value faults step by: the rate the
// samples declare where their format says it (OpenTrackIO's timing.sampleRate), else the
// median of the last few intervals between them as received, and 1/50 s until the second
// sample comes.
class SampleInterval {
public:
    // A sample of the stream, received at `at_s`.
    void add(const wire::Observation& sample, double at_s);
    double seconds() const { return _seconds; }

private:
    static constexpr std::size_t measured = 5;  // intervals whose median is taken
    std::deque<double> _intervals;
    std::optional<double> _last_s;
    double _seconds = 1.0 / 50.0;
};

// The relay's value faults without --rate: each whole sample of an input stream put through
// the value faults of each setting and encoded again, in the conversion's format or, with
// `keep_format`, in the input's own (Converter), as one output stream per setting, each with
// its own encoder and counter. The values the faults read are the input's recent samples
// (ReceivedSamples, between them on their received times), each setting's drawn from the seed
// engine::value_fault_seed(seed, value_fault_index(...)), so that the same input does the same
// with the same seed. Keeps per input stream its samples for the longest delay asked, in
// frames, and 4 more. Plain data, used from the run's thread.
class ValueFaulter {
public:
    struct Settings {
        Conversion conversion;
        bool keep_format = false;
        std::vector<engine::ValueFaultSettings> faults;  // one per output, each with some fault
        std::uint64_t seed = 0;
    };

    explicit ValueFaulter(Settings settings);

    struct Output {
        Converter::Converted converted;
        // What the faults did, for the truth file; none unless `meaning` includes it.
        std::shared_ptr<const engine::ValueFaultRecord> record;
    };

    // `sample` (a whole one) of input stream `stream` in format `from`, received at
    // `received_ns` on the run's clock and `received_realtime_ns` on the real-time one: what
    // each setting sends of it, in the settings' order.
    std::vector<Output> fault(std::uint32_t stream, wire::Format from,
                              const wire::Observation& sample, std::int64_t received_ns,
                              std::int64_t received_realtime_ns, wire::Meaning meaning);

    wire::Format format_of(wire::Format from) const { return _converters.front().format_of(from); }

private:
    struct Input {
        std::unique_ptr<ReceivedSamples> received;
        SampleInterval interval;
        std::int64_t first_ns = 0;  // the times the faults read count from its first sample
        std::vector<engine::ValueFaults> faults;  // per setting
    };

    Settings _settings;
    std::array<Conversion, wire::format_names.size()> _conversions;  // by input format
    std::vector<Converter> _converters;                              // per setting
    std::size_t _kept;
    std::vector<std::optional<Input>> _inputs;  // per input stream
};

}  // namespace tools::relay
