/*
 * Reads the settings of deliberate faults in tracking values from text and applies them to a
 * stream's samples. A table gives each fault's form, bounds and target fields, and one parser
 * follows it, changing the settings only once the whole text is accepted. The faulting object
 * takes those settings, a seed and the sample interval, and turns the model's values into the sent
 * ones, one call a sample and in order, since the walk, the pose jump and the lost-tracking
 * countdown carry over. Its random draws are looked up by seed, sample and purpose, so turning one
 * fault on does not shift another's draws.
 */
#include "engine/ValueFaults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/EscapedText.h"
#include "core/NameTable.h"
#include "core/SplitMix.h"

namespace engine {

namespace {

using core::Quantity;

// The largest per-channel figure, spike and jump: past the widest channel's span (focdist).
constexpr double largest_value = 10'000.0;
// In samples, not seconds: the delay in time is this times the sample interval, so at 50 samples a
// second the largest is 20 s.
constexpr double largest_delay_frames = 1'000.0;
constexpr double longest_lost_seconds = 3'600.0;
// Below 100: some tracked samples must come, or "hold" would have nothing to hold.
constexpr double largest_lost_percent = 99.0;

// What each draw of a sample is for: its place in the seed's sequence.
enum Purpose : unsigned {
    // The values are part of each draw's place, so reordering them changes what a given seed
    // produces. They have 3 bits there: the seven run from 0 to 6, and a ninth would spill into
    // the sample's bits.
    noise_draw,
    walk_draw,
    spike_chance,
    spike_size,
    lost_chance,
    relocalise_chance,
    relocalise_size
};

// The pose: the channels a tracker's camera solve gives, which lose tracking, spike and jump.
constexpr bool is_pose(std::size_t channel) {
    // Tests for not being lens rather than for position or angle, so a further channel kind would
    // count as pose and be lost, spiked and relocalised with it.
    return core::channels[channel].kind != core::ChannelKind::lens;
}

struct KindName {
    std::string_view name;
    core::ChannelKind kind;
};
// Looked up by name, so the order is free. The kinds are also spelled out by hand in the refusal
// message of set_per_channel and in the help of the noise fault, which must change along with this
// table.
constexpr std::array<KindName, 3> kind_names{{{"position", core::ChannelKind::position},
                                              {"angle", core::ChannelKind::angle},
                                              {"lens", core::ChannelKind::lens}}};

// `above` says whether the lowest value itself is refused, and must match what bounded() was
// given, or the message would promise a value that is then turned down. Both formats take the same
// two figures in the same order.
std::string bounds_text(double lowest, double highest, bool above) {
    char text[80];
    std::snprintf(text, sizeof text,
                  above ? "a number above %g and at most %g" : "a number from %g to %g", lowest,
                  highest);
    return text;
}

// None stands both for text that does not parse and for a number out of range; the callers give
// one message for the two. The highest value is always allowed, the lowest only without `above`:
// with bounds 0 and 10000 and `above` set, 0 is refused and 10000 taken.
std::optional<double> bounded(std::string_view text, Quantity quantity, double lowest,
                              double highest, bool above) {
    const std::optional<double> value = core::parse_quantity(text, quantity);
    if (!value || *value < lowest || (above && *value == lowest) || *value > highest) {
        return std::nullopt;
    }
    return value;
}

// The form's last word before any ",...": "SIGMA" of "KIND|CHANNEL=SIGMA,...".
std::string_view number_name(std::string_view form) {
    // Without an equals sign the search starts at the front of the form, and without a comma the
    // rest is taken whole, so "FRAMES" comes back unchanged.
    const std::size_t equals = form.find('=');
    std::string_view name = equals == std::string_view::npos ? form : form.substr(equals + 1);
    return name.substr(0, name.find(','));
}

// Returns the message of a refusal, or none on success. Channels that the text does not name keep
// the figure they had in `into`, so several settings of one fault add up.
std::optional<std::string> set_per_channel(std::array<double, core::channel_count>& into,
                                           const ValueFaultKind& kind, std::string_view value) {
    // Kinds and channels are gathered apart and merged at the end, so that their order in the text
    // does not matter: "angle=0.1,pan=0.02" and "pan=0.02,angle=0.1" both give pan 0.02 and the
    // other angles 0.1. Within one array a later item replaces an earlier one.
    std::array<std::optional<double>, core::channel_count> by_kind{};
    std::array<std::optional<double>, core::channel_count> by_channel{};
    std::size_t start = 0;
    // The comparison includes the end on purpose: an empty text, or one ending in a comma, gives
    // one last empty item, which is refused for having no equals sign. After a last item without a
    // comma, start is size + 1 and the loop ends.
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view item = value.substr(start, comma - start);
        start = comma + 1;
        const std::size_t equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        if (equals == std::string_view::npos) {
            return core::quoted(item) + " is not " +
                   std::string(kind.value.substr(0, kind.value.find(',')));
        }
        const std::optional<double> number = bounded(item.substr(equals + 1), kind.quantity,
                                                     kind.lowest, kind.highest, kind.above_lowest);
        if (!number) {
            return core::quoted(item) + ": " + std::string(number_name(kind.value)) + " is not " +
                   bounds_text(kind.lowest, kind.highest, kind.above_lowest);
        }
        // Channel names are tried first, so a name that were both a channel and a kind would mean
        // the channel alone.
        if (const auto channel = core::channel_named(name)) {
            by_channel[*channel] = number;
        } else if (const auto found = core::find_named(kind_names, name, &KindName::name)) {
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                if (core::channels[c].kind == kind_names[*found].kind) {
                    by_kind[c] = number;
                }
            }
        } else {
            return "unknown kind or channel " + core::quoted(name) +
                   " (kinds: position, angle, lens; channels: " + core::channel_names() + ")";
        }
    }
    for (std::size_t c = 0; c < core::channel_count; ++c) {
        // Tests whether a figure was given, not whether it is above zero, so a channel's own 0
        // still wins: "angle=0.1,pan=0" leaves pan without the fault.
        if (const auto chosen = by_channel[c] ? by_channel[c] : by_kind[c]) {
            into[c] = *chosen;
        }
    }
    return std::nullopt;
}

}  // namespace

// The member pointers say where a parsed figure is stored, so a fault of an existing form needs no
// new parsing code. The value texts are also cut up for messages: a per_channel form needs its
// number's name between the equals sign and the first comma, and a pair form needs exactly one
// comma between its two names.
const std::array<ValueFaultKind, 8> value_fault_kinds{{
    {.name = "noise",
     .value = "KIND|CHANNEL=SIGMA,...",
     .help = "Add Gaussian noise of standard deviation SIGMA, in the channel's units, to the "
             "channels of a kind (position, angle, lens) or to one channel: pan=0.02,x=0.001; a "
             "channel's own SIGMA wins over its kind's.",
     .form = ValueFaultKind::Form::per_channel,
     .lowest = 0,
     .highest = largest_value,
     .channels = &ValueFaultSettings::noise_sigma},
    {.name = "walk",
     .value = "KIND|CHANNEL=RATE,...",
     .help = "Let the channels drift in a random walk of RATE units per square-root second: "
             "after t seconds its variance is RATE^2*t, in steps of RATE*sqrt(1/rate) a sample.",
     .form = ValueFaultKind::Form::per_channel,
     .lowest = 0,
     .highest = largest_value,
     .channels = &ValueFaultSettings::walk_rate},
    {.name = "quantize",
     .value = "KIND|CHANNEL=STEP,...",
     .help = "Round the channels to the nearest multiple of STEP, as an encoder gives them.",
     .form = ValueFaultKind::Form::per_channel,
     .lowest = 0,
     .highest = largest_value,
     .above_lowest = true,
     .channels = &ValueFaultSettings::quantize_step},
    {.name = "spike",
     .value = "PCT,SIZE",
     .help = "Make PCT percent of samples single-sample outliers: each pose channel moved by "
             "up to SIZE metres (x, y, z) or degrees (pan, tilt, roll).",
     .form = ValueFaultKind::Form::pair,
     .lowest = 0,
     .highest = 100,
     .quantity = Quantity::percent,
     .first = &ValueFaultSettings::spike_percent,
     .second = &ValueFaultSettings::spike_size,
     .second_lowest = 0,
     .second_highest = largest_value},
    {.name = "lost-tracking",
     .value = "PCT,DURATION",
     .help = "Lose tracking for PCT percent of samples, in intervals of DURATION each "
             "(seconds, or with a unit: 500ms); the pose holds or goes to zero as "
             "--lost-values says, the lens goes on.",
     .form = ValueFaultKind::Form::pair,
     .lowest = 0,
     .highest = largest_lost_percent,
     .quantity = Quantity::percent,
     .first = &ValueFaultSettings::lost_percent,
     .second = &ValueFaultSettings::lost_seconds,
     .second_lowest = 0,
     .second_highest = longest_lost_seconds,
     .second_above_lowest = true,
     .second_quantity = Quantity::seconds},
    {.name = "relocalise",
     .value = "PCT,JUMP",
     .help = "Relocalise in PCT percent of samples: the pose jumps to up to JUMP metres or "
             "degrees off the truth, each channel by its own draw, and stays there until the "
             "next.",
     .form = ValueFaultKind::Form::pair,
     .lowest = 0,
     .highest = 100,
     .quantity = Quantity::percent,
     .first = &ValueFaultSettings::relocalise_percent,
     .second = &ValueFaultSettings::relocalise_jump,
     .second_lowest = 0,
     .second_highest = largest_value},
    {.name = "lens-delay",
     .value = "FRAMES",
     .help = "Send the lens values of FRAMES samples earlier (fractions allowed), read from the "
             "motion at that time.",
     .form = ValueFaultKind::Form::one,
     .lowest = 0,
     .highest = largest_delay_frames,
     .first = &ValueFaultSettings::lens_delay_frames},
    {.name = "pose-delay",
     .value = "FRAMES",
     .help = "Send the pose values (position and angles) of FRAMES samples earlier (fractions "
             "allowed), read from the motion at that time.",
     .form = ValueFaultKind::Form::one,
     .lowest = 0,
     .highest = largest_delay_frames,
     .first = &ValueFaultSettings::pose_delay_frames},
}};

// Follows the conditions under which next() acts. Spikes and relocalising need both a share and a
// size, since moving by at most 0 changes nothing; lost tracking needs its share alone, because an
// interval lasts at least one sample.
bool ValueFaultSettings::any() const {
    const auto some = [](const std::array<double, core::channel_count>& figures) {
        return std::any_of(figures.begin(), figures.end(), [](double v) { return v != 0.0; });
    };
    return some(noise_sigma) || some(walk_rate) || some(quantize_step) ||
           (spike_percent > 0 && spike_size > 0) || lost_percent > 0 ||
           (relocalise_percent > 0 && relocalise_jump > 0) || lens_delay_frames > 0 ||
           pose_delay_frames > 0;
}

std::optional<std::string> set_value_fault(ValueFaultSettings& settings, const ValueFaultKind& kind,
                                           std::string_view value) {
    // Works on a copy that is stored only at the end, so a refused text leaves the caller's
    // settings as they were, even when its first items were good.
    ValueFaultSettings changed = settings;
    switch (kind.form) {
        case ValueFaultKind::Form::per_channel:
            if (auto refused = set_per_channel(changed.*kind.channels, kind, value)) {
                return refused;
            }
            break;
        case ValueFaultKind::Form::pair: {
            const std::size_t comma = value.find(',');
            const std::optional<double> first =
                comma == std::string_view::npos
                    ? std::nullopt
                    : bounded(value.substr(0, comma), kind.quantity, kind.lowest, kind.highest,
                              kind.above_lowest);
            const std::optional<double> second =
                comma == std::string_view::npos
                    ? std::nullopt
                    : bounded(value.substr(comma + 1), kind.second_quantity, kind.second_lowest,
                              kind.second_highest, kind.second_above_lowest);
            // Both halves are judged before either is stored, and a missing comma leaves both
            // empty. For a spike given as "5" the message names the form PCT,SIZE, then PCT with 0
            // to 100 and SIZE with 0 to 10000.
            if (!first || !second) {
                const std::string_view value_form = kind.value;
                const std::size_t split = value_form.find(',');
                return core::quoted(value) + " is not " + std::string(value_form) + ": " +
                       std::string(value_form.substr(0, split)) + " " +
                       bounds_text(kind.lowest, kind.highest, kind.above_lowest) + " (percent), " +
                       std::string(value_form.substr(split + 1)) + " " +
                       bounds_text(kind.second_lowest, kind.second_highest,
                                   kind.second_above_lowest);
            }
            changed.*kind.first = *first;
            changed.*kind.second = *second;
            break;
        }
        case ValueFaultKind::Form::one: {
            const std::optional<double> number =
                bounded(value, kind.quantity, kind.lowest, kind.highest, kind.above_lowest);
            if (!number) {
                return core::quoted(value) + " is not " +
                       bounds_text(kind.lowest, kind.highest, kind.above_lowest);
            }
            changed.*kind.first = *number;
            break;
        }
    }
    settings = changed;
    return std::nullopt;
}

// Lists the faults in the order next() applies them, parted by semicolons: a pose delay of 2 with
// noise reads "pose 2 frames late; noise". The action records only that tracking was lost, so the
// caller passes in how lost values are sent.
std::string ValueFaultAction::text(LostValues lost_values) const {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    for (const auto& [name, frames] :
         {std::pair{"pose", pose_delay_frames}, std::pair{"lens", lens_delay_frames}}) {
        if (frames > 0) {
            char late[64];
            std::snprintf(late, sizeof late, "%s %g frames late", name, frames);
            add(late);
        }
    }
    for (const auto& [done, name] :
         {std::pair{relocalised, "relocalised"}, std::pair{walk, "walk"}, std::pair{noise, "noise"},
          std::pair{spike, "spike"}, std::pair{quantized, "quantized"}}) {
        if (done) {
            add(name);
        }
    }
    if (lost) {
        add(lost_values == LostValues::hold ? "tracking lost: held" : "tracking lost: zero");
    }
    return text.empty() ? "none" : text;
}

ValueFaults::ValueFaults(const ValueFaultSettings& settings, std::uint64_t seed, double interval_s)
    : _settings(settings), _seed(seed) {
    // The three flags are worked out once, so that next() can pass over a whole step when no
    // channel uses it. set_interval() comes last because it reads the stored settings.
    const auto some = [](const std::array<double, core::channel_count>& figures) {
        return std::any_of(figures.begin(), figures.end(), [](double v) { return v > 0.0; });
    };
    _noisy = some(settings.noise_sigma);
    _walks = some(settings.walk_rate);
    _quantized = some(settings.quantize_step);
    set_interval(interval_s);
}

// Renews only what depends on the interval, which must be above 0 as it is a divisor here. The
// sample number, the walk so far and a lost interval under way keep their values, so the latter
// still runs for the count it began with.
void ValueFaults::set_interval(double interval_s) {
    _interval_s = interval_s;
    _walk_scale = std::sqrt(interval_s);
    // Rounded to whole samples, but at least one: at 0.02 s a sample, 500 ms is 25 samples, while
    // 5 ms rounds to 0 and is raised to 1.
    _lost_samples = std::max<std::uint64_t>(
        1, std::uint64_t(std::llround(_settings.lost_seconds / interval_s)));
    // Each tracked sample starts an interval of L lost samples with chance q, so that the
    // share lost, q L / (q L + 1 - q), is the share asked for: q = s / (L (1 - s) + s).
    const double share = _settings.lost_percent / 100.0;
    const auto length = double(_lost_samples);
    // For 10 percent in intervals of 25 samples, q = 0.1 / (25 * 0.9 + 0.1) = 0.00442; then q L =
    // 0.1106, and 0.1106 / (0.1106 + 0.9956) gives back the 0.1.
    _lost_start_chance = share / (length * (1.0 - share) + share);
}

// A sample's draws sit at these places of the seed's sequence: the sample above the lowest 12
// bits, then what the draw is for (3 bits), then the channel (4 bits) or, for Gaussians, the
// pair of channels (3 bits) and the attempt (5 bits), and last which of two uniforms.
constexpr unsigned purpose_shift = 9;
// Four bits, 5 to 8, hold the channel, so there is room for 16; one more would reach into the
// purpose's bits and repeat another purpose's draws.
constexpr unsigned channel_shift = 5;
// One bit higher than the channel's, since the attempt takes bits 1 to 5 and bit 0 tells the two
// uniforms of an attempt apart.
constexpr unsigned pair_shift = 6;
constexpr unsigned sample_shift = 12;
// Exactly what the attempt's 5 bits can count, 0 to 31. A higher limit would run into the pair's
// bits and reuse the next pair's draws.
constexpr unsigned polar_attempts = 32;

// Gives a number from 0 up to but not including 1: the top 53 bits of the mixed value, as many as
// a double holds exactly, over 2^53. It keeps no state, so the same sample, purpose and channel
// give the same number again. Sample 2, spike_size (3) and channel 1 sit at place 8192 + 1536 + 32
// = 9760.
double ValueFaults::_uniform(unsigned purpose, std::size_t channel) const {
    const std::uint64_t place = (_index << sample_shift) |
                                (std::uint64_t(purpose) << purpose_shift) |
                                (std::uint64_t(channel) << channel_shift);
    return double(core::splitmix_mixed(_seed + core::splitmix_gamma * place) >> 11U) * 0x1.0p-53;
}

// Draws standard Gaussians by the polar method, two channels at a time. `scale` only tells which
// pairs are wanted; the caller multiplies by it. A pair with no scale above 0 is left unwritten,
// so callers must read only channels whose scale is above 0. With an odd channel count the last
// pair writes one place past the last channel, for which `into` must have room.
void ValueFaults::_gaussians(unsigned purpose, const std::array<double, core::channel_count>& scale,
                             Gaussians& into) const {
    for (std::size_t pair = 0; 2 * pair < core::channel_count; ++pair) {
        const std::size_t first = 2 * pair;
        const bool wanted =
            scale[first] > 0 || (first + 1 < core::channel_count && scale[first + 1] > 0);
        if (!wanted) {
            continue;
        }
        const std::uint64_t base = (_index << sample_shift) |
                                   (std::uint64_t(purpose) << purpose_shift) |
                                   (std::uint64_t(pair) << pair_shift);
        // A point drawn evenly in the square, again until it falls inside the unit circle
        // (79% of draws do; 32 misses in a row come once in 10^21 pairs, and give 0, 0).
        into[first] = into[first + 1] = 0.0;
        for (unsigned attempt = 0; attempt < polar_attempts; ++attempt) {
            const std::uint64_t place = base | (std::uint64_t(attempt) << 1U);
            // Scaled by 2^-52 instead of 2^-53, the 53 bits span 0 to 2, and less 1 they lie from
            // -1 up to but not including 1, a side of the square.
            const double u =
                double(core::splitmix_mixed(_seed + core::splitmix_gamma * place) >> 11U) *
                    0x1.0p-52 -
                1.0;
            const double v =
                double(core::splitmix_mixed(_seed + core::splitmix_gamma * (place | 1U)) >> 11U) *
                    0x1.0p-52 -
                1.0;
            const double r = u * u + v * v;
            // The centre is left out as well, since the logarithm and the division below have no
            // finite value at r = 0.
            if (r > 0.0 && r < 1.0) {
                // For u = 0.3 and v = 0.4, r is 0.25 and the factor sqrt(2.7726 / 0.25) = 3.330,
                // which gives the two Gaussians 0.999 and 1.332.
                const double factor = std::sqrt(-2.0 * std::log(r) / r);
                into[first] = u * factor;
                into[first + 1] = v * factor;
                break;
            }
        }
    }
}

// The order of the steps matters: delays replace values and so come before the faults that add to
// them, rounding follows all the additions, and losing tracking comes last because it overrides
// the pose. `ideal` keeps the model's values at the undelayed time for comparison.
FaultedSample ValueFaults::next(const ChannelSource& model, double clock_seconds,
                                double stream_seconds) {
    FaultedSample out;
    ValueFaultAction& action = out.action;
    out.ideal = model.values_at(clock_seconds, stream_seconds);
    std::array<double, core::channel_count>& sent = out.sent;
    sent = out.ideal;

    // Late values, read from the motion at the earlier time, exactly.
    const double pose_delay_s = _settings.pose_delay_frames * _interval_s;
    const double lens_delay_s = _settings.lens_delay_frames * _interval_s;
    for (const auto& [delay_s, pose] :
         {std::pair{pose_delay_s, true}, std::pair{lens_delay_s, false}}) {
        if (delay_s > 0) {
            const auto earlier = model.values_at(clock_seconds - delay_s, stream_seconds - delay_s);
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                // Copies only the group this delay belongs to, so pose and lens can be late by
                // different times. A pose delay of 2 frames at 0.02 s reads the pose from 0.04 s
                // earlier and leaves the lens alone.
                if (is_pose(c) == pose) {
                    sent[c] = earlier[c];
                }
            }
        }
    }
    if (pose_delay_s > 0 || lens_delay_s > 0) {
        action.pose_delay_frames = _settings.pose_delay_frames;
        action.lens_delay_frames = _settings.lens_delay_frames;
        out.tracker.pose_offset_s = pose_delay_s;
        out.tracker.lens_offset_s = lens_delay_s;
    }

    if (_settings.relocalise_percent > 0 && _settings.relocalise_jump > 0) {
        // The draw is below 1, so 100 percent relocalises at every sample and the chance is
        // otherwise the percentage itself.
        if (_uniform(relocalise_chance) * 100.0 < _settings.relocalise_percent) {
            action.relocalised = true;
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                if (is_pose(c)) {
                    // Replaces the former jump instead of adding to it, which keeps the pose
                    // within the set distance of the truth however many jumps there are. With a
                    // jump of 0.1, a draw of 0.75 gives +0.05.
                    _relocalised[c] =
                        (2.0 * _uniform(relocalise_size, c) - 1.0) * _settings.relocalise_jump;
                }
            }
        }
        // Runs on every sample, not only on one that relocalises: this is what makes the jump last
        // until the next.
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            sent[c] += _relocalised[c];
        }
    }

    if (_walks) {
        Gaussians steps;
        _gaussians(walk_draw, _settings.walk_rate, steps);
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            if (const double rate = _settings.walk_rate[c]; rate > 0) {
                // The walk stands at 0 at sample 0 and takes its step after each sample, so
                // that at n samples, t = n intervals, its variance is rate^2 t exactly.
                sent[c] += _walk[c];
                // A rate of 0.1 at 0.02 s a sample gives steps of standard deviation 0.01414;
                // after 50 samples, one second, the variance is 50 * 0.0002 = 0.01, the rate
                // squared.
                _walk[c] += rate * _walk_scale * steps[c];
            }
        }
        action.walk = true;
    }
    if (_noisy) {
        Gaussians noise;
        _gaussians(noise_draw, _settings.noise_sigma, noise);
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            if (const double sigma = _settings.noise_sigma[c]; sigma > 0) {
                sent[c] += sigma * noise[c];
            }
        }
        action.noise = true;
    }

    // Nothing is stored, so the next sample is back in place. Each pose channel has its own draw,
    // between minus and plus the size.
    if (_settings.spike_percent > 0 && _settings.spike_size > 0 &&
        _uniform(spike_chance) * 100.0 < _settings.spike_percent) {
        action.spike = true;
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            if (is_pose(c)) {
                sent[c] += (2.0 * _uniform(spike_size, c) - 1.0) * _settings.spike_size;
            }
        }
    }

    if (_quantized) {
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            if (const double step = _settings.quantize_step[c]; step > 0) {
                // The nearest multiple, halves going away from zero: with a step of 0.25, 1.13 is
                // 4.52 steps, rounds to 5 and is sent as 1.25.
                sent[c] = std::round(sent[c] / step) * step;
            }
        }
        action.quantized = true;
    }

    if (_settings.lost_percent > 0) {
        // A start is drawn only outside an interval, as the formula for the chance assumes. The
        // drawn sample is itself the first one lost, so the countdown of 25 covers it and the 24
        // after it; a new interval may follow at once.
        if (_lost_left == 0 && _uniform(lost_chance) < _lost_start_chance) {
            _lost_left = _lost_samples;
        }
        // Set on tracked samples too, so that the status is reported throughout and not only while
        // tracking is lost.
        out.tracker.reports_status = true;
        if (_lost_left > 0) {
            --_lost_left;
            action.lost = out.tracker.lost = true;
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                if (is_pose(c)) {
                    // Only the pose is overridden; the lens keeps the values and faults it has by
                    // now. The walk and any relocalising went on above, so the pose comes back
                    // where they have taken it, not where it was held.
                    sent[c] = _settings.lost_values == LostValues::hold ? _last_tracked[c] : 0.0;
                }
            }
        } else {
            // Taken after every other fault, so a held pose repeats what was last sent while
            // tracking, its noise and rounding included.
            _last_tracked = sent;
        }
    }
    // Last, because the draws above take their places from this number; moved earlier, it would
    // give one sample draws from two places.
    ++_index;
    return out;
}

std::uint64_t value_fault_seed(std::uint64_t seed, std::size_t camera) {
    // Apart from the network faults' seeds, which count from the run's seed itself; mixed
    // once more per camera, since seeds a few increments apart would give one camera's
    // sequence as another's, shifted by a few samples.
    constexpr std::uint64_t value_faults_apart = 0x76616c7565666c74ULL;  // "valueflt"
    // Unmixed, camera c's draw at place p would come from the base plus c + 1 + p increments, so
    // camera 0 at place p + 1 would repeat camera 1 at place p. The outer mixing breaks that up,
    // and adding 1 gives camera 0 an increment of its own.
    return core::splitmix_mixed(core::splitmix_mixed(seed ^ value_faults_apart) +
                                core::splitmix_gamma * (std::uint64_t(camera) + 1));
}

}  // namespace engine
