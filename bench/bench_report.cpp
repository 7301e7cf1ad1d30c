// What tracking-data-monitor's HTML report costs for an hour at 59.94 (216,000 samples of a
// FreeD camera: six channels and three encoder readings each, with every 50th sample lost):
// the CPU per sample of keeping what the report draws, against a bare loop that makes the
// same samples and keeps nothing; the time to write the report and its size; and, with
// --page-check, how long the page takes to load in headless Chromium.
//
//   bench_report [--samples N] [--out FILE.html] [--page-check tests/browser/page_check.py]
//
// N defaults to 216,000; FILE.html to /tmp/bench_report.html. Exits with 2 if the report
// cannot be written or the page check fails.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Measure.h"
#include "monitor/report/HtmlReport.h"
#include "monitor/report/SourceHistory.h"

namespace {

constexpr double rate = 60000.0 / 1001.0;
constexpr int lose_every = 50;

// Sample n of the camera: a sweep of every value it carries.
wire::Observation sample(std::int64_t n) {
    const double t = double(n) / rate;
    wire::Observation observation;
    for (const std::size_t channel : {0, 1, 2, 3, 4, 5}) {
        observation.values[channel] = std::sin(t + double(channel)) * 45.0;
    }
    observation.encoders =
        wire::LensEncoders{std::round(32768.0 + 32767.0 * std::sin(t / 7.0)),
                           std::round(32768.0 + 32767.0 * std::cos(t / 5.0)), std::nullopt};
    return observation;
}

// CPU seconds of making `samples` samples, and keeping them in `history` if there is one.
double feed(std::int64_t samples, tools::monitor::report::SourceHistory* history) {
    const double start = measure::process_cpu_seconds();
    double sink = 0.0;
    for (std::int64_t n = 0; n < samples; ++n) {
        if (n % lose_every == lose_every - 1) {
            continue;
        }
        const wire::Observation observation = sample(n);
        const double seconds = double(n) / rate;
        if (history != nullptr) {
            history->add_sample(observation, seconds);
            history->count_events({std::uint64_t(n / lose_every), 0, 0, 0}, seconds);
        } else {
            sink += *observation.values[0];
        }
    }
    const double spent = measure::process_cpu_seconds() - start;
    if (sink == 12345.678) {
        std::puts("");  // keeps the bare loop's work from being optimised away
    }
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    measure::print_header("bench_report");
    const auto samples = std::int64_t(measure::option(argc, argv, "--samples", 216000));
    const std::string out = measure::text_option(argc, argv, "--out", "/tmp/bench_report.html");
    const std::string page_check = measure::text_option(argc, argv, "--page-check", "");

    const double bare = feed(samples, nullptr);
    tools::monitor::report::SourceHistory history;
    const double kept = feed(samples, &history);
    std::printf(
        "samples %lld at 59.94: bare loop %.3f us/sample, keeping the report's "
        "history %.3f us/sample (%.2fx)\n",
        static_cast<long long>(samples), bare / double(samples) * 1e6, kept / double(samples) * 1e6,
        kept / bare);

    tools::monitor::report::ReportContents contents;
    contents.heading = "read from an hour of FreeD";
    contents.elapsed_seconds = double(samples) / rate;
    contents.final = true;
    contents.sources.push_back(
        {"127.0.0.1:40000 -> 127.0.0.1:40001  freed 1",
         tools::Json{
             {"samples_total", samples - samples / lose_every},
             {"identity", {{"format", "freed"}, {"camera", 1}}},
             {"datagrams", {{"total", samples - samples / lose_every}}},
             {"rate",
              {{"measured_hz", rate},
               {"nominal", {{"text", "59.94 (60000/1001)"}, {"num", 60000}, {"den", 1001}}},
               {"drift_ppm", 0.0}}},
             {"sequence", nullptr},
             {"lost_estimated", {{"lost", samples / lose_every}, {"longest_silence_ms", 33.4}}},
             {"malformed", {{"count", 0}, {"by_reason", tools::Json::object()}}}},
         &history});
    const double write_start = measure::clock_seconds(CLOCK_MONOTONIC);
    if (const auto error = tools::monitor::report::write_html_report(out, contents)) {
        std::fprintf(stderr, "bench_report: %s\n", error->c_str());
        return 2;
    }
    const double written = measure::clock_seconds(CLOCK_MONOTONIC) - write_start;
    std::printf("report: %.1f ms to write, %.0f KiB (%s)\n", written * 1e3,
                double(std::filesystem::file_size(out)) / 1024.0, out.c_str());

    if (!page_check.empty()) {
        const std::string command = "python3 " + page_check + " " + out +
                                    " --ready 'window.reportReady === true' "
                                    "--eval 'drawn=(drawAllCharts(), "
                                    "Object.keys(Chart.instances).length)'";
        std::FILE* check = ::popen(command.c_str(), "r");
        std::string result;
        char buffer[4096];
        while (check != nullptr && std::fgets(buffer, sizeof buffer, check) != nullptr) {
            result += buffer;
        }
        const int status = check != nullptr ? ::pclose(check) : -1;
        std::printf("page in headless Chromium:\n%s", result.c_str());
        if (status != 0) {
            std::fprintf(stderr, "bench_report: the page check failed\n");
            return 2;
        }
    }
    std::printf("load %s\n", measure::load_average().c_str());
    return 0;
}
