/*
 * Reads fault settings from text, draws what they do to each datagram, and writes and reads that
 * outcome as words. set_fault() finds an item's row in fault_kinds, and the row says how to parse,
 * bound and store its numbers. A FaultModel then turns the settings into one FaultAction per call
 * of next(), carrying its random generator and burst state from call to call, so calls must follow
 * the order of the datagrams. FaultAction::text() and from_text() share one set of words, so a
 * change to a word changes both.
 */
#include "engine/Faults.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/EscapedText.h"
#include "core/NameTable.h"
#include "core/NumberInput.h"

namespace engine {

namespace {

// The longest delay or jitter: a minute is far past what any network holds a datagram.
constexpr double longest_delay_ms = 60'000.0;
// 100,000 parts per million is a clock 10 percent fast or slow.
constexpr double largest_drift_ppm = 100'000.0;
// Bounds both numbers of a burst or an outage; the rows' `consistent` checks narrow them further.
constexpr double largest_count = 1e9;

// The words of an action's text, written by FaultAction::text() and read by from_text().
constexpr std::string_view sent_text = "sent";
constexpr std::string_view lost_text = "lost";
constexpr std::string_view lost_in_outage_text = "lost in outage";
constexpr std::string_view held_back_text = "held back";
constexpr std::string_view duplicated_text = "duplicated";
constexpr std::string_view delay_prefix = "delayed ";
constexpr std::string_view delay_suffix = " ms";
constexpr std::string_view flipped_prefix = "byte ";
constexpr std::string_view flipped_suffix = " flipped";
// None of the words above contains this, so from_text() can split on it without ambiguity.
constexpr std::string_view separator = "; ";

// The whole of `text`, between `prefix` and `suffix`, as a number of type T; or nothing.
template <typename T>
std::optional<T> number_between(std::string_view text, std::string_view prefix,
                                std::string_view suffix) {
    // The length test asks for at least one character between the two. Without it "byte flipped"
    // would pass both other tests, its one space serving prefix and suffix alike, and the length
    // below would wrap around.
    if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) ||
        !text.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view digits =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole gap: "byte 12x flipped" stops at the x and gives nothing.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Both bounds are themselves allowed.
std::optional<double> number_in(std::string_view text, core::Quantity quantity, double lowest,
                                double highest) {
    const std::optional<double> value = core::parse_quantity(text, quantity);
    if (!value || *value < lowest || *value > highest) {
        return std::nullopt;
    }
    return value;
}

std::string range_text(double lowest, double highest) {
    char text[64];
    std::snprintf(text, sizeof text, "from %g to %g", lowest, highest);
    return text;
}

// From 0 up to but not including 1, so that a test of draw * 100 < P never holds at P = 0 and
// holds for every draw at P = 100.
double uniform(std::mt19937_64& random) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

// At 100 percent FaultModel::next() would divide by 1 - share = 0.
bool burst_below_everything(const FaultSettings& settings) { return settings.burst_percent < 100; }

// A period of 0 means no outage to FaultModel::next(), so "0/0" is refused although each number is
// within its bounds. An outage as long as its period is allowed and loses everything.
bool outage_within_its_period(const FaultSettings& settings) {
    return settings.outage_every_seconds > 0 &&
           settings.outage_seconds <= settings.outage_every_seconds;
}

}  // namespace

using core::Quantity;

// A row without `second` takes one number. A row with it must also give `separator`, `consistent`
// and `consistency`, which set_fault() uses without testing for them; its `highest` bounds both
// numbers.
const std::array<FaultKind, 9> fault_kinds{{
    {.name = "loss",
     .value = "P",
     .form = "P (percent)",
     .help = "Lose each datagram with probability P percent.",
     .first = &FaultSettings::loss_percent,
     .lowest = 0,
     .highest = 100,
     .quantity = Quantity::percent},
    {.name = "burst",
     .value = "P:LEN",
     .form = "P:LEN (percent, mean length of at least 1)",
     .help = "Lose P percent of datagrams in bursts of mean length LEN (Gilbert-Elliott).",
     .first = &FaultSettings::burst_percent,
     .lowest = 0,
     .highest = largest_count,
     .second = &FaultSettings::burst_length,
     .separator = ':',
     .second_lowest = 1,
     .consistent = burst_below_everything,
     .consistency = "P below 100",
     .quantity = Quantity::percent},
    {.name = "duplicate",
     .value = "P",
     .form = "P (percent)",
     .help = "Send each datagram twice with probability P percent.",
     .first = &FaultSettings::duplicate_percent,
     .lowest = 0,
     .highest = 100,
     .quantity = Quantity::percent},
    {.name = "reorder",
     .value = "P",
     .form = "P (percent)",
     .help = "Hold a datagram back behind the next with probability P percent.",
     .first = &FaultSettings::reorder_percent,
     .lowest = 0,
     .highest = 100,
     .quantity = Quantity::percent},
    {.name = "delay",
     .value = "MS",
     .form = "MS",
     .help = "Delay every datagram by MS milliseconds.",
     .first = &FaultSettings::delay_ms,
     .lowest = 0,
     .highest = longest_delay_ms,
     .quantity = Quantity::milliseconds},
    {.name = "jitter",
     .value = "MS",
     .form = "MS",
     .help = "Delay each datagram by a random 0 to MS milliseconds more.",
     .first = &FaultSettings::jitter_ms,
     .lowest = 0,
     .highest = longest_delay_ms,
     .quantity = Quantity::milliseconds},
    {.name = "corrupt",
     .value = "P",
     .form = "P (percent)",
     .help = "Flip every bit of one random byte with probability P percent.",
     .first = &FaultSettings::corrupt_percent,
     .lowest = 0,
     .highest = 100,
     .quantity = Quantity::percent},
    {.name = "outage",
     .value = "SECONDS/EVERY",
     .form = "SECONDS/EVERY",
     .help = "Send nothing for SECONDS at the end of every EVERY seconds.",
     .first = &FaultSettings::outage_seconds,
     .lowest = 0,
     .highest = largest_count,
     .second = &FaultSettings::outage_every_seconds,
     .separator = '/',
     .second_lowest = 0,
     .consistent = outage_within_its_period,
     .consistency = "with SECONDS at most EVERY and EVERY above 0",
     .quantity = Quantity::seconds,
     .second_quantity = Quantity::seconds},
    {.name = "drift",
     .value = "PPM",
     .form = "PPM",
     .help = "Run the stream's clock PPM parts per million fast (negative: slow).",
     .first = &FaultSettings::drift_ppm,
     .lowest = -largest_drift_ppm,
     .highest = largest_drift_ppm},
}};

std::string fault_names() { return core::names_of(fault_kinds, &FaultKind::name); }

// Gives nothing on success and the refusal's text otherwise, in which case `settings` is
// unchanged. For example "burst=2:5" sets burst_percent to 2 and burst_length to 5.
std::optional<std::string> set_fault(FaultSettings& settings, std::string_view item) {
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    // With no '=' the whole item is the name. npos + 1 would wrap to 0 and make it the value too,
    // hence the test.
    const std::string_view value = equals == std::string_view::npos ? "" : item.substr(equals + 1);
    const std::optional<std::size_t> found = core::find_named(fault_kinds, name, &FaultKind::name);
    if (!found) {
        return "unknown fault " + core::quoted(name) + " (faults: " + fault_names() + ")";
    }
    const FaultKind& kind = fault_kinds[*found];
    const auto refusal = [&](std::string_view form) {
        return "fault " + core::quoted(item) + " is not " + std::string(name) + "=" +
               std::string(form);
    };
    // Worked on as a copy, so that `consistent` can judge both new numbers together before
    // anything reaches the caller.
    FaultSettings changed = settings;
    if (kind.second == nullptr) {
        const std::optional<double> number =
            number_in(value, kind.quantity, kind.lowest, kind.highest);
        if (!number) {
            return refusal(kind.form) + ", " + range_text(kind.lowest, kind.highest);
        }
        changed.*kind.first = *number;
    } else {
        // Split at the first separator; without one, both numbers are missing and the form is
        // refused.
        const std::size_t at = value.find(kind.separator);
        const std::optional<double> first =
            at == std::string_view::npos
                ? std::nullopt
                : number_in(value.substr(0, at), kind.quantity, kind.lowest, kind.highest);
        const std::optional<double> second =
            at == std::string_view::npos ? std::nullopt
                                         : number_in(value.substr(at + 1), kind.second_quantity,
                                                     kind.second_lowest, kind.highest);
        if (!first || !second) {
            return refusal(kind.form);
        }
        changed.*kind.first = *first;
        changed.*kind.second = *second;
        if (!kind.consistent(changed)) {
            return refusal(kind.value) + ", " + std::string(kind.consistency);
        }
    }
    settings = changed;
    return std::nullopt;
}

// A lost datagram has no other parts. Otherwise the parts are joined in a fixed order, as in
// "delayed 12.500000 ms; duplicated", or "sent" when there are none.
std::string FaultAction::text() const {
    if (lost) {
        return std::string(in_outage ? lost_in_outage_text : lost_text);
    }
    std::string text;
    const auto add = [&](const std::string& part) {
        text += (text.empty() ? std::string() : std::string(separator)) + part;
    };
    if (delay_ns > 0) {
        char delay[48];
        // Six decimals of a millisecond are whole nanoseconds, so from_text() gets the same delay
        // back: 1,234,567 ns is written as 1.234567.
        std::snprintf(delay, sizeof delay, "%.6f", double(delay_ns) / 1e6);
        add(std::string(delay_prefix) + delay + std::string(delay_suffix));
    }
    if (held_back) {
        add(std::string(held_back_text));
    }
    if (flipped_byte) {
        add(std::string(flipped_prefix) + std::to_string(*flipped_byte) +
            std::string(flipped_suffix));
    }
    if (duplicated) {
        add(std::string(duplicated_text));
    }
    return text.empty() ? std::string(sent_text) : text;
}

// Takes the parts in any order, but one unknown part, an empty one included, refuses the whole
// text. "lost" and "sent" are accepted just on their own.
std::optional<FaultAction> FaultAction::from_text(std::string_view text) {
    FaultAction action;
    if (text == lost_text || text == lost_in_outage_text) {
        action.lost = true;
        action.in_outage = text == lost_in_outage_text;
        return action;
    }
    if (text == sent_text) {
        return action;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        // On the last part `end` is npos and the length is far too long; substr() cuts it at the
        // end of the text.
        const std::string_view part = text.substr(start, end - start);
        if (part == held_back_text) {
            action.held_back = true;
        } else if (part == duplicated_text) {
            action.duplicated = true;
        } else if (const auto ms = number_between<double>(part, delay_prefix, delay_suffix)) {
            // Rounded, since the product may fall a hair below the whole nanosecond and truncation
            // would then lose one.
            action.delay_ns = std::llround(*ms * 1e6);
        } else if (const auto byte =
                       number_between<std::size_t>(part, flipped_prefix, flipped_suffix)) {
            action.flipped_byte = byte;
        } else {
            return std::nullopt;
        }
        if (end == std::string_view::npos) {
            return action;
        }
        start = end + separator.size();
    }
}

namespace {

// Whether any fault of the settings acts on single datagrams; drift acts on the stream's clock.
bool acts_on_datagrams(FaultSettings settings) {
    // Clears drift in its own copy, then compares with the defaults, so that a stream with drift
    // alone skips the draws in next().
    settings.drift_ppm = 0.0;
    return settings != FaultSettings{};
}

}  // namespace

FaultModel::FaultModel(const FaultSettings& settings, std::uint64_t seed)
    : _settings(settings), _acts_on_datagrams(acts_on_datagrams(settings)), _random(seed) {}

// Call once per datagram, lost ones included: each call moves the generator and the burst state
// on. `since_start_ns` matters to outages alone, and `size` to corruption alone.
FaultAction FaultModel::next(std::int64_t since_start_ns, std::size_t size) {
    FaultAction action;
    if (!_acts_on_datagrams) {
        return action;
    }
    // Every draw is made whatever the earlier ones gave, so that one fault's figures do not
    // change when another is added.
    const double loss = uniform(_random);
    const double burst = uniform(_random);
    const double duplicate = uniform(_random);
    const double reorder = uniform(_random);
    const double jitter = uniform(_random);
    const double corrupt = uniform(_random);
    const std::uint64_t byte = _random();

    // Two states: in a burst every datagram is lost, outside none. A burst ends with
    // probability 1/LEN per datagram and starts with the probability that makes the share of
    // datagrams in bursts P.
    if (_settings.burst_percent > 0) {
        // With P = 2 and LEN = 5, leave is 0.2 and enter is 0.02 * 0.2 / 0.98, about 0.0041. The
        // share of time in bursts is then enter / (enter + leave) = 0.0041 / 0.2041, which is 2
        // percent again.
        const double share = _settings.burst_percent / 100.0;
        const double leave = 1.0 / _settings.burst_length;
        const double enter = share * leave / (1.0 - share);
        // The state moves before it is used, so the datagram that starts a burst is its first
        // loss. With LEN = 1, leave is 1 and no draw reaches it: each burst ends after one
        // datagram.
        _in_burst = _in_burst ? burst >= leave : burst < enter;
    }
    // Outages follow time, not draws. For 2 seconds in every 10, a datagram at 13 s is 3 s into
    // its period and passes, while one at 18 s is 8 s in and is lost. Times before the start count
    // as 0.
    if (_settings.outage_every_seconds > 0) {
        const double seconds = double(since_start_ns) / 1e9;
        const double into_period =
            std::fmod(std::max(seconds, 0.0), _settings.outage_every_seconds);
        action.in_outage = into_period >= _settings.outage_every_seconds - _settings.outage_seconds;
    }
    action.lost = action.in_outage || _in_burst || loss * 100.0 < _settings.loss_percent;
    // The draws are made and the burst state has moved by now, so returning early does not shift
    // what later datagrams get.
    if (action.lost) {
        return action;
    }
    action.duplicated = duplicate * 100.0 < _settings.duplicate_percent;
    action.held_back = reorder * 100.0 < _settings.reorder_percent;
    // Delay 10 and jitter 4 with a draw of 0.25 give 11 ms, or 11,000,000 ns. As jitter is drawn
    // anew for each datagram, a later one can be released before an earlier one.
    action.delay_ns =
        std::int64_t(std::llround((_settings.delay_ms + jitter * _settings.jitter_ms) * 1e6));
    // An empty datagram has no byte to flip, and the remainder by 0 would be undefined. The result
    // is below `size`, so the caller can index with it directly.
    if (size > 0 && corrupt * 100.0 < _settings.corrupt_percent) {
        action.flipped_byte = std::size_t(byte % size);
    }
    return action;
}

}  // namespace engine
