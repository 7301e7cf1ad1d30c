#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "SenderDelays.h"
#include "SourceHistory.h"
#include "common/Json.h"
#include "monitor/Verdict.h"

namespace tools::monitor::report {

// One source as the report shows it: its row's title, the figures the monitor's JSON report
// gives for it, and what it drew over the run.
struct SourceSection {
    std::string title;
    Json figures;
    const SourceHistory* history = nullptr;  // owned by the caller, alive while writing
};

struct ReportContents {
    std::string heading;  // "listening on 127.0.0.1:60001", "read from run.pcap"
    double elapsed_seconds = 0.0;
    bool final = false;  // written at the end of the run, not during it
    std::vector<SourceSection> sources;
    const Verdict* verdict = nullptr;  // with a truth file; owned by the caller
    // With the verdict: what the sender delayed on purpose, from the same truth file; owned by
    // the caller. None: the report draws no added delay.
    const SenderDelays* sender_delays = nullptr;
};

// The report's data, as the page reads it: everything the charts draw, made small (see
// TimeColumns), with numbers rounded to what a chart can show.
Json report_data(const ReportContents& contents);

// One HTML file with everything inlined, Chart.js too, that opens from disk in a browser and
// asks the network for nothing (its content security policy forbids it).
std::string html_report(const ReportContents& contents);

// Writes the report to `path` through a temporary file beside it, renamed over it once
// whole, so that a browser never shows half a report. Returns the reason it could not.
std::optional<std::string> write_html_report(const std::string& path,
                                             const ReportContents& contents);

}  // namespace tools::monitor::report
