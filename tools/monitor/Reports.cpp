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
