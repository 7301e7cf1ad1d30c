// Whether the phase the monitor measures, live, is the phase the sender was asked for: the
// sender locked to house sync at 59.94 with --phase 0.25 into the monitor with --frame-rate
// 59.94 --json, on real sockets on 127.0.0.1, and in the same run the engine's lateness (send
// time minus due time, from the sender's --truth file), which is what the phase may be off by.
//
// Each run is `tracking-data-send --format freed --rate 59.94 --frame-rate 59.94 --phase 0.25
// --move pan --to 127.0.0.1:PORT --duration S --quiet --truth FILE`, without and with
// --precise, into `tracking-data-monitor --listen 127.0.0.1:PORT --frame-rate 59.94 --json`,
// stopped once the sender has ended; the figures are the monitor's last report of the stream
// (its phase spread is of the latest 500 samples: S up to 8 covers them all). The monitor
// takes each datagram's kernel receive time (SO_TIMESTAMPNS), so the loopback's own delivery
// comes on top of the lateness.
//
//   bench_phase [--seconds S] [--rounds N] [--sender PATH] [--monitor PATH]
//
// S seconds per run (default 8), N rounds (default 3) of both runs, their order turning. Exits
// with 2 if a tool cannot be run.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Loopback.h"
#include "Measure.h"

namespace {

// The asked phase: a quarter of a 59.94 frame (1001/60000 s), in microseconds.
constexpr double asked_fraction = 0.25;
constexpr double frame_us = 1001.0 / 60000.0 * 1e6;
constexpr double asked_us = asked_fraction * frame_us;

// The last report of the monitor's JSON lines in `path` that has a frame phase.
QJsonObject last_frame_phase(const std::string& path) {
    std::ifstream file(path);
    QJsonObject last;
    for (std::string line; std::getline(file, line);) {
        const QJsonObject report =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (report.contains("frame_phase")) {
            last = report["frame_phase"].toObject();
        }
    }
    return last;
}

struct Figures {
    measure::Summary lateness;
    double phase_p1_us = NAN;  // each less the asked phase
    double phase_p50_us = NAN;
    double phase_p99_us = NAN;
    double phase_min_us = NAN;
    double phase_max_us = NAN;
    int phase_samples = 0;
    int without = 0;
    int two_or_more = 0;
};

Figures run_once(const std::string& sender, const std::string& monitor, double seconds,
                 bool precise, const std::string& directory) {
    const std::string reports = directory + "/reports.jsonl";
    const std::string truth = directory + "/truth.csv";
    loopback::ToolProcess listening(monitor, {"--frame-rate", "59.94", "--json"}, {}, reports);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", seconds);
    std::vector<std::string> arguments{
        "--format",     "freed",  "--rate",  "59.94",
        "--frame-rate", "59.94",  "--phase", "0.25",
        "--move",       "pan",    "--to",    "127.0.0.1:" + std::to_string(listening.port()),
        "--duration",   duration, "--quiet", "--truth",
        truth};
    if (precise) {
        arguments.emplace_back("--precise");
    }
    std::fflush(stdout);
    const pid_t pid = measure::spawn(sender, arguments);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (status != 0) {
        std::printf("  the sender ended badly:%s\n", measure::exit_text(status).c_str());
    }
    // Loopback hands a datagram over within the send call; the pause lets the monitor read
    // the last of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listening.stop();
    Figures figures;
    figures.lateness = measure::summarize(measure::truth_lateness_us(truth));
    const QJsonObject phase = last_frame_phase(reports);
    const QJsonObject spread = phase["phase_ms"].toObject();
    const auto less_asked = [&spread](const char* name) {
        return spread.contains(name) ? spread[name].toDouble() * 1e3 - asked_us : NAN;
    };
    figures.phase_p1_us = less_asked("p1");
    figures.phase_p50_us = less_asked("p50");
    figures.phase_p99_us = less_asked("p99");
    figures.phase_min_us = less_asked("min");
    figures.phase_max_us = less_asked("max");
    figures.phase_samples = phase["phase_samples"].toInt();
    figures.without = phase["frames_without_sample"].toInt();
    figures.two_or_more = phase["frames_with_two_or_more"].toInt();
    return figures;
}

void print(int round, const char* name, const Figures& figures) {
    const bool within = std::fabs(figures.phase_p50_us) <= figures.lateness.p99;
    std::printf("%5d %-8s %8d %9.1f %9.1f %9.1f %9.1f %9.1f %10.1f %9.1f %9.1f %5d %5d  %s\n",
                round, name, figures.phase_samples, figures.phase_min_us, figures.phase_p1_us,
                figures.phase_p50_us, figures.phase_p99_us, figures.phase_max_us,
                figures.lateness.median, figures.lateness.p99, figures.lateness.max,
                figures.without, figures.two_or_more, within ? "yes" : "NO");
}

}  // namespace

int run(int argc, char** argv) {
    const double seconds = measure::option(argc, argv, "--seconds", 8.0);
    const int rounds = std::max(1, int(measure::option(argc, argv, "--rounds", 3.0)));
    const std::string sender =
        measure::text_option(argc, argv, "--sender", "build/tracking-data-send");
    const std::string monitor =
        measure::text_option(argc, argv, "--monitor", "build/tracking-data-monitor");
    if (!(seconds > 0.0)) {
        std::fprintf(stderr,
                     "usage: bench_phase [--seconds S] [--rounds N] [--sender PATH] "
                     "[--monitor PATH]\n");
        return 2;
    }
    if (!measure::runnable("bench_phase", sender, "tracking-data-send", "--sender") ||
        !measure::runnable("bench_phase", monitor, "tracking-data-monitor", "--monitor")) {
        return 2;
    }
    measure::print_header("bench_phase");
    std::printf(
        "FreeD at 59.94 locked to 59.94 with --phase 0.25 (%.1f us after the tick), %g s a run,\n"
        "into the monitor on 127.0.0.1. Phase: the monitor's measured phase less the asked one;\n"
        "lateness: the engine's send time less due time in the same run (us). Goal: |phase p50|\n"
        "within the lateness p99.\n",
        asked_us, seconds);
    std::printf("%5s %-8s %8s %9s %9s %9s %9s %9s %10s %9s %9s %5s %5s  %s\n", "round", "run",
                "samples", "ph min", "ph p1", "ph p50", "ph p99", "ph max", "late p50", "late p99",
                "late max", "none", "two+", "within");
    char directory[] = "/tmp/bench_phase-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        std::fprintf(stderr, "bench_phase: no temporary directory: %s\n", std::strerror(errno));
        return 1;
    }
    for (int round = 1; round <= rounds; ++round) {
        const bool precise_first = round % 2 == 0;
        for (const bool precise : {precise_first, !precise_first}) {
            print(round, precise ? "precise" : "sender",
                  run_once(sender, monitor, seconds, precise, directory));
        }
    }
    std::filesystem::remove_all(directory);
    std::printf("load average at the end %s\n", measure::load_average().c_str());
    return 0;
}

int main(int argc, char** argv) { return measure::run_guarded("bench_phase", run, argc, argv); }
