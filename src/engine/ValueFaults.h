#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/NumberInput.h"
#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "engine/CameraModel.h"
#include "wire/StreamEncoder.h"

// What a tracker itself does to the values it measures, made on purpose and repeatably from a
// seed: sensor noise, drift, encoder steps, outliers, lost tracking, relocalisation jumps and
// lens or pose data that lags. Applied to each sample's values after the camera model and
// before the encoder, so that a receiver is tested against values a real tracker sends and the
// truth file can say what the ideal value was.
namespace engine {

// What the pose does while tracking is lost: holds the last tracked pose, or goes to zero.
enum class LostValues { hold, zero };

// Every value fault of one camera. Per-channel figures are in the channel's own units
// (metres, degrees, the lens channel's), indexed as `core::channels`. All zero: nothing.
struct ValueFaultSettings {
    std::array<double, core::channel_count> noise_sigma{};    // Gaussian noise, its sigma
    std::array<double, core::channel_count> walk_rate{};      // random walk, units per sqrt(s)
    std::array<double, core::channel_count> quantize_step{};  // grid step; 0: none
    double spike_percent = 0.0;  // of samples, each pose channel moved once ...
    double spike_size = 0.0;     // ... by up to this (metres or degrees)
    double lost_percent = 0.0;   // of samples in intervals of lost tracking ...
    double lost_seconds = 0.0;   // ... this long each
    LostValues lost_values = LostValues::hold;
    double relocalise_percent = 0.0;  // of samples a relocalisation starts in, the pose ...
    double relocalise_jump = 0.0;     // ... then up to this far off the truth (m or deg)
    double lens_delay_frames = 0.0;   // the lens values are those of this many samples earlier
    double pose_delay_frames = 0.0;   // the pose values likewise

    // Whether any value fault is asked for.
    bool any() const;

    bool operator==(const ValueFaultSettings&) const = default;
};

// One value-fault option as a user gives it, with its bounds: per channel
// ("KIND|CHANNEL=NUMBER,..."), a pair "NUMBER,NUMBER", or one number.
struct ValueFaultKind {
    enum class Form { per_channel, pair, one };

    std::string_view name;   // the option's name: "noise"
    std::string_view value;  // the value's form, as help shows it: "KIND|CHANNEL=SIGMA,..."
    std::string_view help;   // what it does
    Form form;
    double lowest;  // of the (first) number
    double highest;
    bool above_lowest = false;  // the number must be above `lowest`, not at it
    core::Quantity quantity = core::Quantity::plain;
    std::array<double, core::channel_count> ValueFaultSettings::*channels = nullptr;
    double ValueFaultSettings::*first = nullptr;
    double ValueFaultSettings::*second = nullptr;  // pairs only
    double second_lowest = 0.0;
    double second_highest = 0.0;
    bool second_above_lowest = false;
    core::Quantity second_quantity = core::Quantity::plain;
};

// Every value fault there is, in the order help lists them.
extern const std::array<ValueFaultKind, 8> value_fault_kinds;

// Sets what `value` says for `kind` in `settings`, or says in one line why it cannot be used
// (naming the item at fault) and leaves `settings` as it was. A per-channel item names a kind
// (position, angle, lens) or a channel; a channel's own item wins over its kind's, whatever
// their order.
std::optional<std::string> set_value_fault(ValueFaultSettings& settings, const ValueFaultKind& kind,
                                           std::string_view value);

// What the value faults did to one sample, for the truth file.
struct ValueFaultAction {
    bool noise = false;
    bool walk = false;
    bool quantized = false;
    bool spike = false;        // the sample is an outlier
    bool lost = false;         // tracking is lost
    bool relocalised = false;  // a relocalisation happened at this sample
    double pose_delay_frames = 0.0;
    double lens_delay_frames = 0.0;

    // "none", or what was done joined by "; " in the fault column's style:
    // "pose 2 frames late; relocalised; walk; noise; spike; quantized; tracking lost: held".
    std::string text(LostValues lost_values) const;
};

// One sample through the value faults: the camera model's values, those sent, what was done,
// and what the tracker says of itself beside the values.
struct FaultedSample {
    std::array<double, core::channel_count> ideal{};
    std::array<double, core::channel_count> sent{};
    ValueFaultAction action;
    wire::TrackerState tracker;
};

// The value faults of one camera's stream, drawn in turn for each of its samples: the same
// settings, seed and sample interval give the same values for the same samples on every
// machine (splitmix64 draws, Gaussians by Marsaglia's polar method, no standard-library
// distribution). Holds
// the walk, the relocalisation offset and the lost interval from sample to sample. Plain data,
// one thread at a time.
class ValueFaults {
public:
    // `interval_s`: the time between samples (den / num of the rate), which steps the walk
    // and turns delays and durations in frames into seconds.
    ValueFaults(const ValueFaultSettings& settings, std::uint64_t seed, double interval_s);

    // The next sample: `model` read at `clock_seconds` and `stream_seconds` (as
    // ChannelSource::values_at), the delayed channels read at those times less their delay.
    FaultedSample next(const ChannelSource& model, double clock_seconds, double stream_seconds);

    // A new sample interval from the next sample on, for a stream whose interval is only
    // measured as it goes (the relay's input): the walk's step, the delays and the lost
    // intervals follow it; the walk, the offset and what is held stay.
    void set_interval(double interval_s);

    const ValueFaultSettings& settings() const { return _settings; }

private:
    // The draws of the current sample, each from its own place in the seed's splitmix64
    // sequence (the sample, what it is for, the channel), so that one fault's draws do not
    // change when another fault is added.
    double _uniform(unsigned purpose, std::size_t channel = 0) const;  // in [0, 1)
    // Standard Gaussians for every channel whose `scale` is above 0 (and its pair's other
    // channel), by Marsaglia's polar method, two at a time: channels 2k and 2k + 1 share one.
    using Gaussians = std::array<double, core::channel_count + 1>;
    void _gaussians(unsigned purpose, const std::array<double, core::channel_count>& scale,
                    Gaussians& into) const;

    ValueFaultSettings _settings;
    std::uint64_t _seed;
    std::uint64_t _index = 0;  // of the sample being drawn
    double _interval_s = 0.0;
    double _walk_scale = 0.0;  // sqrt(interval): a walk's step is rate * this * a Gaussian
    double _lost_start_chance = 0.0;
    std::uint64_t _lost_samples = 1;  // the length of a lost interval
    // Whether some channel has noise, a walk, a grid.
    bool _noisy;
    bool _walks;
    bool _quantized;
    std::array<double, core::channel_count> _walk{};
    std::array<double, core::channel_count> _relocalised{};
    std::array<double, core::channel_count> _last_tracked{};
    std::uint64_t _lost_left = 0;
};

// The seed camera `camera`'s value faults draw from in a run seeded with `seed`: apart from
// every other camera's and from the network faults' seeds.
std::uint64_t value_fault_seed(std::uint64_t seed, std::size_t camera);

}  // namespace engine
