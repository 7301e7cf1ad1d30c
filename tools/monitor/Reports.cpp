#include "Reports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Json.h"
#include "wire/text/NumberText.h"

namespace tools::monitor {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The window's fixed-point text, unless that would run to many digits.
std::string display_value(double value) {
    constexpr double widest_fixed = 1e7;
    return std::isfinite(value) && std::fabs(value) >= widest_fixed ? number_text(value)
                                                                    : fixed_text(value);
}

// A measured rate to a millionth of a hertz, well below 1 ppm of any nominal rate.
tools::Json json_rate(double hertz) { return tools::json_number(std::round(hertz * 1e6) / 1e6); }

tools::Json json_nominal_rate(Rate nominal) {
    return tools::Json{{"text", nominal.text()}, {"num", nominal.num}, {"den", nominal.den}};
}

template <typename T, typename Make>
tools::Json json_or_null(const std::optional<T>& value, Make make) {
    return value ? make(*value) : tools::Json(nullptr);
}

// "rate 59.94 (60000/1001)  drift +3.2 ppm", "rate unmatched 37.0000/s" or "rate -".
std::string rate_line(const std::optional<RateSummary>& rate) {
    if (!rate) {
        return "rate -";
    }
    if (!rate->nominal) {
        return "rate unmatched " + fixed(rate->measured_hz, 4) + "/s";
    }
    char drift[32];
    std::snprintf(drift, sizeof drift, "%+.1f", rate->nominal->drift_ppm);
    return "rate " + rate->nominal->rate.text() + "  drift " + drift + " ppm";
}

}  // namespace

std::string SourceKey::source_text() const { return others ? "other sources" : source.text(); }

std::string SourceKey::format_text() const {
    return format ? std::string(wire::format_name(*format)) : std::string();
}

std::string json_report(double time, const SourceKey& key, const SourceReport& report) {
    tools::Json by_reason = tools::Json::object();
    for (const auto& [reason, count] : report.malformed_by_reason) {
        by_reason[std::string(reason)] = count;
    }
    tools::Json malformed{{"count", report.malformed}, {"by_reason", by_reason}};
    malformed["last_reason"] = json_or_null(report.last_malformed, [](const wire::Fault& fault) {
        return tools::Json(std::string(fault.reason));
    });
    malformed["last_detail"] = json_or_null(
        report.last_malformed, [](const wire::Fault& fault) { return tools::Json(fault.detail); });
    static const std::optional<RateSummary::Match> no_match;
    const std::optional<RateSummary::Match>& nominal =
        report.rate ? report.rate->nominal : no_match;

    tools::Json json;
    json["time"] = tools::json_rounded(time);
    json["listen"] = key.listen.text();
    json["source"] = key.source_text();
    json["pa_per_s"] = report.parameters_per_second;
    json["ca_per_s"] = report.constants_per_second;
    json["pa_total"] = report.parameters_total;
    json["ca_total"] = report.constants_total;
    json["interval_ms"] = json_or_null(report.intervals, [](const IntervalSummary& intervals) {
        return tools::Json{{"median", tools::json_rounded(intervals.median_ms)},
                           {"p99", tools::json_rounded(intervals.p99_ms)},
                           {"max", tools::json_rounded(intervals.max_ms)}};
    });
    json["counter"] = {{"last", json_or_null(report.last_counter,
                                             [](std::uint64_t last) { return tools::Json(last); })},
                       {"repeats", report.counter_repeats},
                       {"gaps", report.counter_gaps},
                       {"missing", report.counter_missing},
                       {"backwards", report.counter_backwards}};
    json["malformed"] = malformed;
    json["values"] = json_or_null(report.latest_values, [](const wire::ChannelValues& latest) {
        tools::Json values;
        for (std::size_t i = 0; i < channel_count; ++i) {
            values[std::string(channels[i].name)] =
                json_or_null(latest[i], [](double value) { return tools::json_number(value); });
        }
        return values;
    });
    json["nominal_rate"] = json_or_null(
        nominal, [](const RateSummary::Match& match) { return json_nominal_rate(match.rate); });
    json["measured_rate"] = json_or_null(
        report.rate, [](const RateSummary& rate) { return json_rate(rate.measured_hz); });
    json["drift_ppm"] = json_or_null(nominal, [](const RateSummary::Match& match) {
        return tools::json_rounded(match.drift_ppm);
    });
    json["jitter_ms"] = json_or_null(report.jitter, [](const JitterSummary& jitter) {
        return tools::Json{{"p50", tools::json_rounded(jitter.p50_ms)},
                           {"p95", tools::json_rounded(jitter.p95_ms)},
                           {"p99", tools::json_rounded(jitter.p99_ms)},
                           {"max", tools::json_rounded(jitter.max_ms)}};
    });
    json["longest_silence_ms"] = json_or_null(
        report.longest_silence_ms, [](double silence) { return tools::json_rounded(silence); });
    tools::Json by_kind = tools::Json::object();
    for (const auto& [kind, count] : report.datagrams_by_kind()) {
        by_kind[kind] = count;
    }
    json["datagrams"] = {{"total", report.datagrams}, {"by_kind", by_kind}};
    json["format"] = key.format_text();
    json["identity"] = key.identity.text();
    json["encoders"] = json_or_null(report.latest_encoders, [](const wire::LensEncoders& encoders) {
        const auto reading = [](const std::optional<double>& value) {
            return json_or_null(value, [](double v) { return tools::json_number(v); });
        };
        return tools::Json{{"zoom", reading(encoders.zoom)},
                           {"focus", reading(encoders.focus)},
                           {"iris", reading(encoders.iris)}};
    });
    json["user_bits"] =
        json_or_null(report.latest_user_bits, [](std::uint16_t bits) { return tools::Json(bits); });
    return tools::json_line(json);
}

std::string table_block(const SourceKey& key, const SourceReport& report) {
    std::string block = key.source_text() + " -> " + key.listen.text();
    const std::string identity = key.identity.text();
    if (key.format != wire::Format::text || !identity.empty()) {
        block += "  " + key.format_text() + (identity.empty() ? "" : " " + identity);
    }
    block += "\n";
    block += "  PA/s " + std::to_string(report.parameters_per_second) + "  CA/s " +
             std::to_string(report.constants_per_second) + "  interval ms ";
    if (report.intervals) {
        block += "median " + fixed(report.intervals->median_ms, 1) + "  p99 " +
                 fixed(report.intervals->p99_ms, 1) + "  max " +
                 fixed(report.intervals->max_ms, 1) + "  longest silence " +
                 fixed(report.longest_silence_ms.value_or(0.0), 1);
    } else {
        block += "-";
    }
    block += "\n  " + rate_line(report.rate) + "  jitter ms ";
    if (report.jitter) {
        block += "p50 " + fixed(report.jitter->p50_ms, 2) + "  p95 " +
                 fixed(report.jitter->p95_ms, 2) + "  p99 " + fixed(report.jitter->p99_ms, 2) +
                 "  max " + fixed(report.jitter->max_ms, 2);
    } else {
        block += "-";
    }
    block += "\n  counter " +
             (report.last_counter ? std::to_string(*report.last_counter) : std::string("-")) +
             "  repeats " + std::to_string(report.counter_repeats) + "  gaps " +
             std::to_string(report.counter_gaps) + " (" + std::to_string(report.counter_missing) +
             " missing)  backwards " + std::to_string(report.counter_backwards) + "\n";
    block += "  malformed " + std::to_string(report.malformed);
    if (report.last_malformed) {
        block += "  last: " + std::string(report.last_malformed->reason) + ": " +
                 report.last_malformed->detail;
    }
    block += "\n";
    if (report.latest_values) {
        constexpr std::size_t per_line = 4;
        for (std::size_t i = 0; i < channel_count; ++i) {
            std::string name(channels[i].name);
            name.resize(std::max<std::size_t>(name.size(), 8), ' ');
            const std::optional<double> value = (*report.latest_values)[i];
            block += "  " + name + (value ? display_value(*value) : "         -");
            if (i % per_line == per_line - 1 || i + 1 == channel_count) {
                block += "\n";
            }
        }
    }
    if (report.latest_encoders) {
        block += "  encoders";
        const std::pair<const char*, std::optional<double>> readings[] = {
            {"zoom", report.latest_encoders->zoom},
            {"focus", report.latest_encoders->focus},
            {"iris", report.latest_encoders->iris}};
        for (const auto& [name, value] : readings) {
            block += std::string("  ") + name + " " + (value ? number_text(*value) : "-");
        }
        block += "\n";
    }
    if (report.latest_user_bits) {
        char bits[16];
        std::snprintf(bits, sizeof bits, "0x%04X", unsigned(*report.latest_user_bits));
        block += std::string("  user bits ") + bits + "\n";
    }
    return block;
}

}  // namespace tools::monitor
