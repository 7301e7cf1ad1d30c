#include "engine/Faults.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "core/EscapedText.h"
#include "core/NumberInput.h"

namespace engine {

namespace {

struct FaultName {
    std::string_view name;
    std::string_view form;  // of the value, for messages
};

constexpr std::array<FaultName, 9> fault_forms{{
    {"loss", "P (percent)"},
    {"burst", "P:LEN (percent, mean length)"},
    {"duplicate", "P (percent)"},
    {"reorder", "P (percent)"},
    {"delay", "MS"},
    {"jitter", "MS"},
    {"corrupt", "P (percent)"},
    {"outage", "SECONDS/EVERY"},
    {"drift", "PPM"},
}};

// The longest delay or jitter: a minute is far past what any network holds a datagram.
constexpr double longest_delay_ms = 60'000.0;
constexpr double largest_drift_ppm = 100'000.0;

std::optional<double> number_in(std::string_view text, double lowest, double highest) {
    const std::optional<double> value = parse_number(std::string(text));
    if (!value || !std::isfinite(*value) || *value < lowest || *value > highest) {
        return std::nullopt;
    }
    return value;
}

std::string range_text(double lowest, double highest) {
    char text[64];
    std::snprintf(text, sizeof text, "from %g to %g", lowest, highest);
    return text;
}

double uniform(std::mt19937_64& random) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

}  // namespace

std::string fault_names() {
    std::string names;
    for (const FaultName& fault : fault_forms) {
        names += (names.empty() ? "" : ", ") + std::string(fault.name);
    }
    return names;
}

std::optional<std::string> set_fault(FaultSettings& settings, std::string_view item) {
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? "" : item.substr(equals + 1);
    const auto bad = [&](std::string_view form) {
        return "fault " + quoted(std::string(item)) + " is not " + std::string(name) + "=" +
               std::string(form);
    };
    const auto single = [&](double& field, double lowest, double highest,
                            std::string_view form) -> std::optional<std::string> {
        const std::optional<double> number = number_in(value, lowest, highest);
        if (!number) {
            return bad(form) + ", " + range_text(lowest, highest);
        }
        field = *number;
        return std::nullopt;
    };
    // "A:B" or "A/B": both numbers in their ranges.
    const auto pair = [&](char separator, double& first, double first_lowest, double& second,
                          double second_lowest, double highest,
                          std::string_view form) -> std::optional<std::string> {
        const std::size_t at = value.find(separator);
        const std::optional<double> a = at == std::string_view::npos
                                            ? std::nullopt
                                            : number_in(value.substr(0, at), first_lowest, highest);
        const std::optional<double> b =
            at == std::string_view::npos ? std::nullopt
                                         : number_in(value.substr(at + 1), second_lowest, highest);
        if (!a || !b) {
            return bad(form);
        }
        first = *a;
        second = *b;
        return std::nullopt;
    };

    if (name == "loss") {
        return single(settings.loss_percent, 0, 100, "P (percent)");
    }
    if (name == "burst") {
        if (auto error = pair(':', settings.burst_percent, 0, settings.burst_length, 1, 1e9,
                              "P:LEN (percent, mean length of at least 1)")) {
            return error;
        }
        if (settings.burst_percent >= 100) {
            return bad("P:LEN") + ", P below 100";
        }
        return std::nullopt;
    }
    if (name == "duplicate") {
        return single(settings.duplicate_percent, 0, 100, "P (percent)");
    }
    if (name == "reorder") {
        return single(settings.reorder_percent, 0, 100, "P (percent)");
    }
    if (name == "delay") {
        return single(settings.delay_ms, 0, longest_delay_ms, "MS");
    }
    if (name == "jitter") {
        return single(settings.jitter_ms, 0, longest_delay_ms, "MS");
    }
    if (name == "corrupt") {
        return single(settings.corrupt_percent, 0, 100, "P (percent)");
    }
    if (name == "outage") {
        if (auto error = pair('/', settings.outage_seconds, 0, settings.outage_every_seconds, 0,
                              1e9, "SECONDS/EVERY")) {
            return error;
        }
        if (settings.outage_every_seconds <= 0 ||
            settings.outage_seconds > settings.outage_every_seconds) {
            return bad("SECONDS/EVERY") + ", with SECONDS at most EVERY and EVERY above 0";
        }
        return std::nullopt;
    }
    if (name == "drift") {
        return single(settings.drift_ppm, -largest_drift_ppm, largest_drift_ppm, "PPM");
    }
    return "unknown fault " + quoted(std::string(name)) + " (faults: " + fault_names() + ")";
}

std::string FaultAction::text() const {
    if (lost) {
        return in_outage ? "lost in outage" : "lost";
    }
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (delay_ns > 0) {
        char delay[48];
        std::snprintf(delay, sizeof delay, "delayed %.6f ms", double(delay_ns) / 1e6);
        add(delay);
    }
    if (held_back) {
        add("held back");
    }
    if (flipped_byte) {
        add("byte " + std::to_string(*flipped_byte) + " flipped");
    }
    if (duplicated) {
        add("duplicated");
    }
    return text.empty() ? "sent" : text;
}

namespace {

// Whether any fault of the settings acts on single datagrams; drift acts on the stream's clock.
bool acts_on_datagrams(FaultSettings settings) {
    settings.drift_ppm = 0.0;
    return settings != FaultSettings{};
}

}  // namespace

FaultModel::FaultModel(const FaultSettings& settings, std::uint64_t seed)
    : _settings(settings), _any(acts_on_datagrams(settings)), _random(seed) {}

FaultAction FaultModel::next(std::int64_t since_start_ns, std::size_t size) {
    FaultAction action;
    if (!_any) {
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
        const double share = _settings.burst_percent / 100.0;
        const double leave = 1.0 / _settings.burst_length;
        const double enter = share * leave / (1.0 - share);
        _in_burst = _in_burst ? burst >= leave : burst < enter;
    }
    if (_settings.outage_every_seconds > 0) {
        const double seconds = double(since_start_ns) / 1e9;
        const double into_period =
            std::fmod(std::max(seconds, 0.0), _settings.outage_every_seconds);
        action.in_outage = into_period >= _settings.outage_every_seconds - _settings.outage_seconds;
    }
    action.lost = action.in_outage || _in_burst || loss * 100.0 < _settings.loss_percent;
    if (action.lost) {
        return action;
    }
    action.duplicated = duplicate * 100.0 < _settings.duplicate_percent;
    action.held_back = reorder * 100.0 < _settings.reorder_percent;
    action.delay_ns =
        std::int64_t(std::llround((_settings.delay_ms + jitter * _settings.jitter_ms) * 1e6));
    if (size > 0 && corrupt * 100.0 < _settings.corrupt_percent) {
        action.flipped_byte = std::size_t(byte % size);
    }
    return action;
}

}  // namespace engine
