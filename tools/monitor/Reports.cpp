#include "Reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Json.h"
#include "wire/text/NumberText.h"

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
std::string json_rate(double hertz) { return json_number(std::round(hertz * 1e6) / 1e6); }

std::string json_nominal_rate(const NominalRate& nominal) {
    return JsonObject()
        .add("text", json_string(nominal.text()))
        .add("num", std::to_string(nominal.numerator))
        .add("den", std::to_string(nominal.denominator))
        .text();
}

// "rate 59.94 (60000/1001)  drift +3.2 ppm", "rate unmatched 37.0000/s" or "rate -".
std::string rate_text(const std::optional<RateSummary>& rate) {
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

std::string json_report(double time, const SourceKey& key, const SourceReport& report) {
    JsonObject intervals;
    if (report.intervals) {
        intervals.add("median", json_rounded(report.intervals->median_ms))
            .add("p99", json_rounded(report.intervals->p99_ms))
            .add("max", json_rounded(report.intervals->max_ms));
    }
    JsonObject counter;
    counter.add("last", report.last_counter ? std::to_string(*report.last_counter) : "null")
        .add("repeats", std::to_string(report.counter_repeats))
        .add("gaps", std::to_string(report.counter_gaps))
        .add("missing", std::to_string(report.counter_missing))
        .add("backwards", std::to_string(report.counter_backwards));
    JsonObject by_reason;
    for (const auto& [reason, count] : report.malformed_by_reason) {
        by_reason.add(reason, std::to_string(count));
    }
    JsonObject malformed;
    malformed.add("count", std::to_string(report.malformed)).add("by_reason", by_reason.text());
    if (report.last_malformed) {
        malformed.add("last_reason", json_string(report.last_malformed->reason))
            .add("last_detail", json_string(report.last_malformed->detail));
    } else {
        malformed.add("last_reason", "null").add("last_detail", "null");
    }
    JsonObject values;
    if (report.latest_values) {
        for (std::size_t i = 0; i < channel_count; ++i) {
            const std::optional<double> value = (*report.latest_values)[i];
            values.add(channels[i].name, value ? json_number(*value) : "null");
        }
    }

    JsonObject jitter;
    if (report.jitter) {
        jitter.add("p50", json_rounded(report.jitter->p50_ms))
            .add("p95", json_rounded(report.jitter->p95_ms))
            .add("p99", json_rounded(report.jitter->p99_ms))
            .add("max", json_rounded(report.jitter->max_ms));
    }
    const std::optional<RateSummary::Match> nominal =
        report.rate ? report.rate->nominal : std::nullopt;

    return JsonObject()
        .add("time", json_rounded(time))
        .add("listen", json_string(key.listen))
        .add("source", json_string(key.source))
        .add("pa_per_s", std::to_string(report.parameters_per_second))
        .add("ca_per_s", std::to_string(report.constants_per_second))
        .add("pa_total", std::to_string(report.parameters_total))
        .add("ca_total", std::to_string(report.constants_total))
        .add("interval_ms", report.intervals ? intervals.text() : "null")
        .add("counter", counter.text())
        .add("malformed", malformed.text())
        .add("values", report.latest_values ? values.text() : "null")
        .add("nominal_rate", nominal ? json_nominal_rate(nominal->rate) : "null")
        .add("measured_rate", report.rate ? json_rate(report.rate->measured_hz) : "null")
        .add("drift_ppm", nominal ? json_rounded(nominal->drift_ppm) : "null")
        .add("jitter_ms", report.jitter ? jitter.text() : "null")
        .text();
}

std::string table_block(const SourceKey& key, const SourceReport& report) {
    std::string block = key.source + " -> " + key.listen + "\n";
    block += "  PA/s " + std::to_string(report.parameters_per_second) + "  CA/s " +
             std::to_string(report.constants_per_second) + "  interval ms ";
    if (report.intervals) {
        block += "median " + fixed(report.intervals->median_ms, 1) + "  p99 " +
                 fixed(report.intervals->p99_ms, 1) + "  max " + fixed(report.intervals->max_ms, 1);
    } else {
        block += "-";
    }
    block += "\n  " + rate_text(report.rate) + "  jitter ms ";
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
    return block;
}
