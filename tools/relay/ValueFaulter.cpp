/*
 * Turns each received sample into one converted output per value fault setting. For each input
 * stream it keeps the recent samples, an estimate of the time between them and one set of faults
 * per setting, all made at the stream's first sample. A new sample joins the history and updates
 * the interval before the faults run, since they read that history and count their delays in
 * frames. Each setting then passes its values to a converter of its own.
 */
#include "ValueFaulter.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tools::relay {

namespace {

// Kept beyond the longest delay: the samples either side of the time a delay reads, with room
// for received spacing that runs unevenly.
constexpr double samples_beyond_delay = 4.0;

// The rate `sample` declares, in samples per second, where its format says it.
std::optional<double> declared_rate(const wire::Observation& sample) {
    if (!sample.details) {
        return std::nullopt;
    }
    const auto timing = sample.details->find("timing");
    if (timing == sample.details->end() || !timing->is_object()) {
        return std::nullopt;
    }
    const auto rate = timing->find("sampleRate");
    if (rate == timing->end() || !rate->is_object()) {
        return std::nullopt;
    }
    const auto num = rate->find("num");
    const auto denom = rate->find("denom");
    if (num == rate->end() || denom == rate->end() || !num->is_number() || !denom->is_number()) {
        return std::nullopt;
    }
    // Worked in doubles: 30000 over 1001 gives about 29.97. A zero denominator gives infinity or
    // NaN, which the check below turns away, so the caller can divide by the result.
    const double per_second = num->get<double>() / denom->get<double>();
    return std::isfinite(per_second) && per_second > 0 ? std::optional(per_second) : std::nullopt;
}

}  // namespace

void SampleInterval::add(const wire::Observation& sample, double at_s) {
    // A sample no later than the one before adds no interval, yet its time still becomes the one
    // the next is measured from.
    if (_last_s && at_s > *_last_s) {
        _intervals.push_back(at_s - *_last_s);
        if (_intervals.size() > measured) {
            _intervals.pop_front();
        }
    }
    _last_s = at_s;
    // A declared rate wins over measurement, but intervals are gathered all the same for a later
    // sample without one. With neither, as at a first sample, _seconds keeps its value.
    if (const std::optional<double> rate = declared_rate(sample)) {
        _seconds = 1.0 / *rate;
    } else if (!_intervals.empty()) {
        std::vector<double> sorted(_intervals.begin(), _intervals.end());
        // The median, so that one long gap hardly moves the estimate: 0.02, 0.02 and 0.10 give
        // 0.02. An even count takes the upper of the middle two. nth_element reorders, hence the
        // copy.
        const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        _seconds = *middle;
    }
}

ValueFaulter::ValueFaulter(Settings settings)
    : _settings(std::move(settings)),
      _conversions(conversions_by_format(_settings.conversion, _settings.keep_format)) {
    double longest_delay = 0.0;
    for (const engine::ValueFaultSettings& faults : _settings.faults) {
        _converters.emplace_back(_settings.conversion, _settings.keep_format);
        longest_delay =
            std::max({longest_delay, faults.pose_delay_frames, faults.lens_delay_frames});
    }
    // Keeps one converter even when no faults are set; fault() then returns no outputs.
    if (_converters.empty()) {
        _converters.emplace_back(_settings.conversion, _settings.keep_format);
    }
    // A longest delay of 2.5 frames keeps 3 + 4 = 7 samples.
    _kept = std::size_t(std::ceil(longest_delay) + samples_beyond_delay);
}

std::vector<ValueFaulter::Output> ValueFaulter::fault(std::uint32_t stream, wire::Format from,
                                                      const wire::Observation& sample,
                                                      std::int64_t received_ns,
                                                      std::int64_t received_realtime_ns,
                                                      wire::Meaning meaning) {
    if (stream >= _inputs.size()) {
        _inputs.resize(stream + 1);
    }
    std::optional<Input>& input = _inputs[stream];
    const wire::Format to = format_of(from);
    if (!input) {
        input.emplace();
        input->received = std::make_unique<ReceivedSamples>(ReceivedSamples::Reading::between,
                                                            wire::absent_value(to), _kept);
        input->first_ns = received_ns;
    }
    // Counted from the stream's first sample, which keeps the seconds small and the double
    // precise.
    const double at_s = double(received_ns - input->first_ns) / 1e9;
    input->received->add(
        wire::channel_values(from, sample, _conversions[std::size_t(from)].settings), at_s);
    input->interval.add(sample, at_s);
    const double interval_s = input->interval.seconds();
    // Made only now because they need the interval. The seed depends on both stream and setting,
    // and the faults persist from sample to sample.
    if (input->faults.empty()) {
        for (std::size_t setting = 0; setting < _settings.faults.size(); ++setting) {
            input->faults.emplace_back(
                _settings.faults[setting],
                engine::value_fault_seed(
                    _settings.seed, value_fault_index(stream, setting, _settings.faults.size())),
                interval_s);
        }
    }

    std::vector<Output> outputs;
    outputs.reserve(_settings.faults.size());
    for (std::size_t setting = 0; setting < _settings.faults.size(); ++setting) {
        engine::ValueFaults& faults = input->faults[setting];
        // Set again for each sample, as the estimate may have moved since the last.
        faults.set_interval(interval_s);
        const engine::FaultedSample faulted = faults.next(*input->received, at_s, at_s);
        wire::SampleInput values;
        values.values = faulted.sent;
        values.tracker = faulted.tracker;
        Output& output = outputs.emplace_back();
        output.converted = _converters[setting].convert(stream, from, sample, received_realtime_ns,
                                                        meaning, &values);
        if (meaning == wire::Meaning::include) {
            output.record =
                std::make_shared<const engine::ValueFaultRecord>(engine::ValueFaultRecord{
                    faulted.ideal, faulted.action.text(faults.settings().lost_values)});
        }
    }
    return outputs;
}

}  // namespace tools::relay
