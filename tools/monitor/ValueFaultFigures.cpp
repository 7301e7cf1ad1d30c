#include "ValueFaultFigures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace tools::monitor {

namespace {

// A measured figure to four significant digits: enough to read, and a sigma of 0.001 keeps
// its digits where three decimals would not.
double four_digits(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return std::strtod(text, nullptr);
}

std::string figure_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// How many shifts of the ideal series a delay's measure tries, below the truth's delay.
constexpr std::size_t shifts_tried = 128;

constexpr bool pose_channel(std::size_t c) {
    return core::channels[c].kind != core::ChannelKind::lens;
}

// What the measures read of one sample: its arrived values (where it arrived as sent), its
// ideal ones, and what it should show with its delays alone (set_expected).
class SampleView {
public:
    SampleView(const TruthTable& truth, const SampleSeen& seen)
        : _row(truth.rows()[seen.row]), _faults(*truth.value_faults(seen.row)), _seen(seen) {
        _expected = _faults.ideal;
    }

    // The ideal values of its channels as late as its delays make them (nan: not known).
    void set_expected(const std::array<double, core::channel_count>& expected) {
        _expected = expected;
    }

    bool reached() const { return _seen.arrived; }
    bool good() const { return _seen.as_sent; }
    TrackerSaid said() const { return _seen.said; }
    bool has(ValueFault kind) const { return _faults.has(kind); }
    const TruthValueFaults& faults() const { return _faults; }
    std::int64_t due_ns() const { return _row.due_ns; }
    // The value that arrived, where it arrived as sent and the message carries the channel.
    std::optional<double> arrived(std::size_t c) const {
        return _seen.as_sent ? _row.reading.value(c) : std::nullopt;
    }
    std::optional<double> ideal(std::size_t c) const {
        return std::isfinite(_faults.ideal[c]) ? std::optional(_faults.ideal[c]) : std::nullopt;
    }
    // arrived - what its delays alone would show, an angle's the shorter way round: what the
    // other faults did to it.
    std::optional<double> off(std::size_t c) const {
        return off_from(c,
                        std::isfinite(_expected[c]) ? std::optional(_expected[c]) : std::nullopt);
    }
    std::optional<double> off_from(std::size_t c, std::optional<double> ideal) const {
        const std::optional<double> value = arrived(c);
        if (!value || !ideal || !std::isfinite(*value)) {
            return std::nullopt;
        }
        const double d = *value - *ideal;
        return core::is_angle(c) ? std::remainder(d, 360.0) : d;
    }
    // Whether the arrived value is off its ideal by more than rounding, a delay's included.
    bool touched(std::size_t c) const {
        const std::optional<double> d = off_from(c, ideal(c));
        return d && std::abs(*d) > 1e-9 * std::max(1.0, std::abs(*ideal(c)));
    }

private:
    const TruthRow& _row;
    const TruthValueFaults& _faults;
    const SampleSeen& _seen;
    std::array<double, core::channel_count> _expected{};
};

// A stream's samples, by due time, with the measures of each kind.
class StreamMeasure {
public:
    StreamMeasure(const TruthTable& truth, const std::vector<SampleSeen>& samples) {
        for (const SampleSeen& seen : samples) {
            _views.emplace_back(truth, seen);
        }
        _delay_expected();
    }

    ValueFaultFigures::Kind measure(ValueFault kind, std::uint32_t& touched) const {
        ValueFaultFigures::Kind figures;
        figures.kind = kind;
        std::uint32_t channels = 0;
        for (const SampleView& view : _views) {
            if (!view.has(kind)) {
                continue;
            }
            ++figures.marked;
            figures.arrived += view.reached();
            figures.as_sent += view.good();
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                channels |= view.good() && view.touched(c) ? 1U << c : 0U;
            }
        }
        touched |= channels;
        switch (kind) {
            case ValueFault::noise:
                _noise(figures, channels);
                break;
            case ValueFault::walk:
                _walk(figures, channels);
                break;
            case ValueFault::quantized:
                _quantized(figures, channels);
                break;
            case ValueFault::spike:
            case ValueFault::relocalised:
                _jumps(figures);
                break;
            case ValueFault::lost_held:
            case ValueFault::lost_zero:
                _lost(figures);
                break;
            case ValueFault::pose_delay:
            case ValueFault::lens_delay:
                _delay(figures);
                break;
        }
        if (figures.text.empty()) {
            figures.text = figures.as_sent == 0
                               ? "nothing measured: no sample of it arrived as sent"
                               : "nothing measured: the values that arrived as sent do not "
                                 "differ from the ideal ones where it acts";
        }
        return figures;
    }

private:
    // Where a sample's pose or lens is late by the truth, what it should show with that delay
    // alone: the ideal value of as many samples earlier, linearly between two for a fraction
    // (an angle the shorter way round); not known for the first samples.
    void _delay_expected() {
        std::vector<std::array<double, core::channel_count>> expected;
        expected.reserve(_views.size());
        for (std::size_t i = 0; i < _views.size(); ++i) {
            const TruthValueFaults& faults = _views[i].faults();
            std::array<double, core::channel_count> values = faults.ideal;
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                const double frames =
                    pose_channel(c) ? faults.pose_delay_frames : faults.lens_delay_frames;
                if (frames <= 0.0) {
                    continue;
                }
                const auto whole = std::size_t(std::floor(frames));
                const double part = frames - double(whole);
                const std::size_t needed = whole + (part > 0.0 ? 1 : 0);
                if (needed > i) {
                    values[c] = std::nan("");
                    continue;
                }
                const double later = _views[i - whole].faults().ideal[c];
                const double earlier = _views[i - needed].faults().ideal[c];
                const double step =
                    core::is_angle(c) ? std::remainder(earlier - later, 360.0) : earlier - later;
                values[c] = later + part * step;
            }
            expected.push_back(values);
        }
        for (std::size_t i = 0; i < _views.size(); ++i) {
            _views[i].set_expected(expected[i]);
        }
    }

    template <typename Each>
    void _marked_good(ValueFault kind, Each each) const {
        for (std::size_t i = 0; i < _views.size(); ++i) {
            if (_views[i].has(kind) && _views[i].good()) {
                each(i, _views[i]);
            }
        }
    }

    // Whether samples i - 1 and i both arrived as sent and neither is marked with a fault that
    // moves the pose at once (a spike, a relocalisation, lost tracking): their change from one
    // to the next is then the noise's and the motion's alone.
    bool _steady_pair(std::size_t i) const {
        const auto steady = [](const SampleView& view) {
            return view.good() && !view.has(ValueFault::spike) &&
                   !view.has(ValueFault::relocalised) && !view.has(ValueFault::lost_held) &&
                   !view.has(ValueFault::lost_zero);
        };
        return i > 0 && steady(_views[i]) && steady(_views[i - 1]);
    }

    // Noise: per touched channel, its sigma from the change of arrived - expected (the ideal as
    // late as the truth's delays make it) from one sample to the next (over steady pairs, both
    // marked), divided by sqrt 2: what changes slowly (a walk, a relocalisation's offset) stays
    // out of it.
    void _noise(ValueFaultFigures::Kind& figures, std::uint32_t channels) const {
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            if ((channels >> c & 1U) == 0) {
                continue;
            }
            double squares = 0.0;
            std::uint64_t n = 0;
            double size = 1.0;  // of the channel's ideal values, at least 1
            for (std::size_t i = 1; i < _views.size(); ++i) {
                if (!_steady_pair(i) || !_views[i].has(figures.kind) ||
                    !_views[i - 1].has(figures.kind)) {
                    continue;
                }
                const auto now = _views[i].off(c);
                const auto before = _views[i - 1].off(c);
                if (now && before) {
                    const double change = *now - *before;
                    squares += change * change;
                    ++n;
                    size = std::max(size, std::abs(*_views[i].ideal(c)));
                }
            }
            const double value = n < 2 ? 0.0 : std::sqrt(squares / double(n) / 2.0);
            // Touched by another fault, but with no noise: a delay of a fraction of a frame,
            // read between two samples, leaves no more than this.
            if (value <= 1e-8 * size) {
                continue;
            }
            figures.add("sigma/" + std::string(core::channels[c].name), four_digits(value));
            figures.text += (figures.text.empty() ? "sigma " : ", ") +
                            std::string(core::channels[c].name) + ' ' + figure_text(value);
        }
    }

    // A walk: the largest |arrived - ideal| over the samples it marks.
    void _walk(ValueFaultFigures::Kind& figures, std::uint32_t channels) const {
        double largest = 0.0;
        std::optional<std::size_t> at;
        _marked_good(figures.kind, [&](std::size_t, const SampleView& view) {
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                const auto d = view.off(c);
                if ((channels >> c & 1U) != 0 && d && std::abs(*d) > largest) {
                    largest = std::abs(*d);
                    at = c;
                }
            }
        });
        figures.add("largest_drift", four_digits(largest));
        figures.add("channel", at ? core::channels[*at].name : std::string_view());
        figures.text = "largest drift " + figure_text(largest) +
                       (at ? " (" + std::string(core::channels[*at].name) + ')' : "");
    }

    // Steps: per touched channel, the step of the values that arrived (the smallest gap
    // between two, refined over their whole range), and how many values lie off its
    // grid by more than 1% of a step (a format that rounds again, as FreeD does, stays within).
    void _quantized(ValueFaultFigures::Kind& figures, std::uint32_t channels) const {
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            if ((channels >> c & 1U) == 0) {
                continue;
            }
            std::vector<double> values;
            _marked_good(figures.kind, [&](std::size_t, const SampleView& view) {
                if (const auto value = view.arrived(c); value && std::isfinite(*value)) {
                    values.push_back(*value);
                }
            });
            std::sort(values.begin(), values.end());
            double step = 0.0;
            for (std::size_t i = 1; i < values.size(); ++i) {
                const double gap = values[i] - values[i - 1];
                if (gap > 1e-9 * std::max(1.0, std::abs(values[i])) &&
                    (step == 0.0 || gap < step)) {
                    step = gap;
                }
            }
            if (step == 0.0) {
                continue;
            }
            // Each gap between neighbours is a whole number of steps: counted over the gaps of
            // a few steps first (their sum over their count is the step, however a format
            // rounded each value), then over the whole range.
            const auto steps_in = [&](double gap, double of) { return std::round(gap / of); };
            double spanned = 0.0;
            double counted = 0.0;
            for (std::size_t i = 1; i < values.size(); ++i) {
                const double gap = values[i] - values[i - 1];
                if (gap >= step && gap < 10.0 * step) {
                    spanned += gap;
                    counted += steps_in(gap, step);
                }
            }
            step = spanned / counted;
            double whole = 0.0;
            for (std::size_t i = 1; i < values.size(); ++i) {
                whole += steps_in(values[i] - values[i - 1], step);
            }
            step = (values.back() - values.front()) / whole;
            const auto off_grid = std::count_if(values.begin(), values.end(), [&](double v) {
                return std::abs(v / step - std::round(v / step)) > 0.01;
            });
            const std::string name(core::channels[c].name);
            figures.add("steps/" + name + "/step", four_digits(step));
            figures.add("steps/" + name + "/off_grid", std::uint64_t(off_grid));
            figures.text += (figures.text.empty() ? "step " : ", ") + name + ' ' +
                            figure_text(step) +
                            (off_grid == 0 ? " (every value on its grid)"
                                           : " (" + std::to_string(off_grid) + " off its grid)");
        }
    }

    // Spikes and relocalisations: at each sample marked, how far arrived - ideal of the pose
    // moved from the sample that arrived before it.
    void _jumps(ValueFaultFigures::Kind& figures) const {
        std::uint64_t seen = 0;
        double largest = 0.0;
        double smallest = INFINITY;
        std::optional<std::size_t> largest_at;
        std::optional<std::size_t> before;  // the last sample that arrived as sent
        for (std::size_t i = 0; i < _views.size(); ++i) {
            const SampleView& view = _views[i];
            if (!view.good()) {
                continue;
            }
            if (view.has(figures.kind)) {
                double jump = 0.0;
                std::size_t at = 0;
                for (std::size_t c = 0; c < core::channel_count; ++c) {
                    const auto d = view.off(c);
                    if (!pose_channel(c) || !d) {
                        continue;
                    }
                    const auto earlier = before ? _views[*before].off(c) : std::optional(0.0);
                    const double size = std::abs(*d - earlier.value_or(0.0));
                    if (size > jump) {
                        jump = size;
                        at = c;
                    }
                }
                if (jump > 1e-9) {
                    ++seen;
                    smallest = std::min(smallest, jump);
                    if (jump > largest) {
                        largest = jump;
                        largest_at = at;
                    }
                }
            }
            before = i;
        }
        figures.add("seen", seen);
        figures.add("largest", four_digits(largest));
        if (seen > 0) {
            figures.add("smallest", four_digits(smallest));
            figures.add("channel", core::channels[*largest_at].name);
        } else {
            figures.add("smallest", std::monostate());
            figures.add("channel", std::monostate());
        }
        figures.text = "jumps seen " + std::to_string(seen);
        if (seen > 0) {
            figures.text += ", largest " + figure_text(largest) + " (" +
                            std::string(core::channels[*largest_at].name) + "), smallest " +
                            figure_text(smallest);
        }
    }

    // Lost tracking: the intervals of samples the truth marks, and in how many of those that
    // arrived the pose was held (equal to the sample that arrived before) or zero.
    void _lost(ValueFaultFigures::Kind& figures) const {
        std::uint64_t intervals = 0;
        std::uint64_t longest = 0;
        std::uint64_t run = 0;
        std::uint64_t as_said = 0;
        std::uint64_t status_lost = 0;  // of the samples it marks that arrived as sent
        bool status_said = false;       // some sample of the stream has a status
        const bool held = figures.kind == ValueFault::lost_held;
        std::optional<std::size_t> before;
        for (std::size_t i = 0; i < _views.size(); ++i) {
            const SampleView& view = _views[i];
            if (view.has(figures.kind)) {
                intervals += run == 0;
                longest = std::max(longest, ++run);
                if (view.good()) {
                    bool said = true;
                    for (std::size_t c = 0; c < core::channel_count; ++c) {
                        const auto value = view.arrived(c);
                        if (!pose_channel(c) || !value) {
                            continue;
                        }
                        said = said && (held ? before && _views[*before].arrived(c) == value
                                             : *value == 0.0);
                    }
                    as_said += said;
                    status_lost += view.said() == TrackerSaid::lost;
                }
            } else {
                run = 0;
            }
            if (view.good()) {
                before = i;
            }
            status_said = status_said || view.said() != TrackerSaid::nothing;
        }
        // The mean interval between samples turns the longest into seconds.
        const double interval_s = _views.size() > 1
                                      ? double(_views.back().due_ns() - _views.front().due_ns()) /
                                            1e9 / double(_views.size() - 1)
                                      : 0.0;
        figures.add("intervals", intervals);
        figures.add("longest_samples", longest);
        figures.add("longest_s", four_digits(double(longest) * interval_s));
        figures.add(held ? "pose_held" : "pose_zero", as_said);
        figures.text = "intervals " + std::to_string(intervals) + ", longest " +
                       std::to_string(longest) + " samples (" +
                       figure_text(double(longest) * interval_s) + " s); pose " +
                       (held ? "held" : "zero") + " in " + std::to_string(as_said) + " of " +
                       std::to_string(figures.as_sent) + " that arrived";
        if (status_said) {
            figures.add("status_lost", status_lost);
            figures.text += "; tracker.status lost in " + std::to_string(status_lost) + " of " +
                            std::to_string(figures.as_sent);
        }
    }

    // Late pose or lens values: the delay the truth's text gives, and the shift in samples of
    // the ideal series whose changes from sample to sample best match those of the values that
    // arrived (least mean square over the pose's or the lens' channels, over steady pairs):
    // changes, so that an offset (a walk, a relocalisation) does not pull the match.
    void _delay(ValueFaultFigures::Kind& figures) const {
        const bool pose = figures.kind == ValueFault::pose_delay;
        float frames = 0.0F;
        for (const SampleView& view : _views) {
            if (view.has(figures.kind)) {
                frames = std::max(frames, pose ? view.faults().pose_delay_frames
                                               : view.faults().lens_delay_frames);
            }
        }
        const auto change = [](std::size_t c, double now, double before) {
            const double d = now - before;
            return core::is_angle(c) ? std::remainder(d, 360.0) : d;
        };
        // The mean square mismatch at `shift`, and the mean square of the ideal's own changes.
        const auto mismatch = [&](std::size_t shift) {
            double error = 0.0;
            double motion = 0.0;
            std::uint64_t n = 0;
            for (std::size_t i = shift + 1; i < _views.size(); ++i) {
                if (!_steady_pair(i) || !_views[i].has(figures.kind)) {
                    continue;
                }
                for (std::size_t c = 0; c < core::channel_count; ++c) {
                    const auto now = _views[i].arrived(c);
                    const auto before = _views[i - 1].arrived(c);
                    const auto ideal_now = _views[i - shift].ideal(c);
                    const auto ideal_before = _views[i - shift - 1].ideal(c);
                    if (pose_channel(c) != pose || !now || !before || !ideal_now || !ideal_before) {
                        continue;
                    }
                    const double ideal = change(c, *ideal_now, *ideal_before);
                    const double d = change(c, *now, *before) - ideal;
                    error += d * d;
                    motion += ideal * ideal;
                    ++n;
                }
            }
            return n > 0 ? std::pair(error / double(n), motion / double(n))
                         : std::pair(double(INFINITY), 0.0);
        };
        // From no delay to 8 samples past the truth's, at most 128 shifts: the cost stays a
        // fixed multiple of the samples whatever the delay (up to 1000 frames).
        const std::size_t widest = std::size_t(std::ceil(frames)) + 8;
        const std::size_t narrowest = widest > shifts_tried ? widest - shifts_tried : 0;
        std::optional<std::size_t> best;
        double best_error = INFINITY;
        bool moved = false;
        for (std::size_t shift = narrowest; shift <= widest; ++shift) {
            const auto [error, motion] = mismatch(shift);
            moved = moved || motion > 0.0;
            if (error < best_error) {
                best_error = error;
                best = shift;
            }
        }
        if (!moved) {
            best.reset();  // the ideal values stand still: no shift matches better than another
        }
        figures.add("frames_in_truth", double(frames));
        if (best) {
            figures.add("frames_best_match", std::uint64_t(*best));
        } else {
            figures.add("frames_best_match", std::monostate());
        }
        figures.text = figure_text(frames) + " frames late by the truth's text; " +
                       (best ? std::to_string(*best) +
                                   " by the shift of the ideal values that best matches the "
                                   "arrived"
                             : std::string("not measured: its channels' ideal values stand "
                                           "still"));
    }

    std::vector<SampleView> _views;
};

// A kind's figures as one JSON object, each at its place.
Json measured_json(const ValueFaultFigures::Kind& kind) {
    Json measured = Json::object();
    for (const auto& [place, value] : kind.measured) {
        Json& at = measured[Json::json_pointer('/' + place)];
        std::visit(
            [&](const auto& figure) {
                using Figure = std::decay_t<decltype(figure)>;
                if constexpr (std::is_same_v<Figure, std::monostate>) {
                    at = nullptr;
                } else {
                    at = figure;
                }
            },
            value);
    }
    return measured;
}

}  // namespace

ValueFaultFigures::ValueFaultFigures(const TruthTable& truth,
                                     std::vector<std::vector<SampleSeen>> samples)
    : _truth(&truth), _samples(std::move(samples)), _streams(_samples.size()) {
    for (std::size_t s = 0; s < _samples.size(); ++s) {
        std::vector<SampleSeen>& seen = _samples[s];
        std::stable_sort(seen.begin(), seen.end(), [&](const SampleSeen& a, const SampleSeen& b) {
            return truth.rows()[a.row].due_ns < truth.rows()[b.row].due_ns;
        });
        std::uint16_t marked = 0;
        for (const SampleSeen& sample : seen) {
            marked = std::uint16_t(marked | truth.value_faults(sample.row)->kinds);
        }
        const StreamMeasure measure(truth, seen);
        for (std::size_t k = 0; k < value_fault_count; ++k) {
            if ((marked >> k & 1U) != 0) {
                _streams[s].kinds.push_back(measure.measure(ValueFault(k), _streams[s].touched));
            }
        }
    }
}

Json ValueFaultFigures::json(std::size_t stream) const {
    Json kinds = Json::array();
    for (const Kind& kind : _streams[stream].kinds) {
        kinds.push_back({{"kind", value_fault_names[std::size_t(kind.kind)]},
                         {"marked", kind.marked},
                         {"arrived", kind.arrived},
                         {"as_sent", kind.as_sent},
                         {"measured", measured_json(kind)},
                         {"text", kind.text}});
    }
    return kinds;
}

Json ValueFaultFigures::touched_json(std::size_t stream) const {
    Json names = Json::array();
    for (std::size_t c = 0; c < core::channel_count; ++c) {
        if ((_streams[stream].touched >> c & 1U) != 0) {
            names.push_back(core::channels[c].name);
        }
    }
    return names;
}

std::vector<ValueFaultFigures::Trace> ValueFaultFigures::traces(std::size_t stream) const {
    std::vector<Trace> traces;
    for (std::size_t c = 0; c < core::channel_count; ++c) {
        if ((_streams[stream].touched >> c & 1U) == 0) {
            continue;
        }
        Trace trace{c, {}};
        for (const SampleSeen& seen : _samples[stream]) {
            const SampleView view(*_truth, seen);
            if (const auto ideal = view.ideal(c)) {
                trace.points.push_back({seen.sent_ns, *ideal, view.arrived(c)});
            }
        }
        traces.push_back(std::move(trace));
    }
    return traces;
}

}  // namespace tools::monitor
