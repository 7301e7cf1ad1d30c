// How fast tracking-data-monitor reads a capture of FreeD datagrams with --read, against a bare
// loop that only takes the same capture's datagrams out of the file, and how much memory it
// holds as the capture grows.
//
// The captures are the sender's own: `tracking-data-send --format freed --cameras 250 --rate
// 59.94 --move pan --move tilt --move x --pcap-out FILE`, long enough for a quarter of N and
// for N datagrams. For each, the bare loop (capture::PcapReader in this process, counting the
// datagrams) and the monitor (`--read FILE --summary --json`, a child whose CPU and peak memory
// come from wait4's rusage) each read the file twice, the first time to warm the page cache.
//
//   bench_read [--datagrams N] [--sender PATH] [--monitor PATH]
//
// N defaults to 1,000,000; the paths to build/tracking-data-send and build/tracking-data-monitor.
// Exits with 2 if a program cannot be run or a capture cannot be read.
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Measure.h"
#include "capture/PcapReader.h"

namespace {

constexpr std::size_t cameras = 250;
constexpr double rate = 60000.0 / 1001.0;

// Waits for `pid`; its rusage, and whether it ended with 0.
bool waited(pid_t pid, rusage& usage) {
    int status = 0;
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (status != 0) {
        std::fprintf(stderr, "bench_read: a child ended badly:%s\n",
                     measure::exit_text(status).c_str());
    }
    return status == 0;
}

// The sender's capture of at least `datagrams` FreeD datagrams at `path`.
bool make_capture(const std::string& sender, std::size_t datagrams, const std::string& path) {
    const double seconds = std::ceil(double(datagrams) / (double(cameras) * rate));
    rusage usage{};
    return waited(
        measure::spawn(
            sender, {"--format", "freed", "--cameras", std::to_string(cameras), "--rate", "59.94",
                     "--move", "pan", "--move", "tilt", "--move", "x", "--to", "127.0.0.1:40000",
                     "--duration", std::to_string(int(seconds)), "--pcap-out", path, "--quiet"}),
        usage);
}

// The datagrams of the capture, taken out and counted, and how long that took.
struct BareRead {
    std::uint64_t datagrams = 0;
    double seconds = 0.0;
};

std::optional<BareRead> bare_read(const std::string& path) {
    auto opened = capture::PcapReader::open(path);
    if (std::holds_alternative<std::string>(opened)) {
        return std::nullopt;
    }
    auto& reader = std::get<capture::PcapReader>(opened);
    BareRead read;
    const double started = measure::clock_seconds(CLOCK_MONOTONIC);
    for (auto next = reader.next(); std::holds_alternative<capture::Datagram>(next);
         next = reader.next()) {
        ++read.datagrams;
    }
    read.seconds = measure::clock_seconds(CLOCK_MONOTONIC) - started;
    return read;
}

struct MonitorRead {
    double seconds = 0.0;
    double cpu_seconds = 0.0;
    double peak_mib = 0.0;
};

std::optional<MonitorRead> monitor_read(const std::string& monitor, const std::string& path) {
    const double started = measure::clock_seconds(CLOCK_MONOTONIC);
    rusage usage{};
    if (!waited(measure::spawn(monitor, {"--read", path, "--summary", "--json"}, true), usage)) {
        return std::nullopt;
    }
    return MonitorRead{measure::clock_seconds(CLOCK_MONOTONIC) - started,
                       measure::seconds_of(usage.ru_utime) + measure::seconds_of(usage.ru_stime),
                       double(usage.ru_maxrss) / 1024.0};
}

int run(int argc, char** argv) {
    const auto largest = std::size_t(measure::option(argc, argv, "--datagrams", 1'000'000));
    const std::string sender =
        measure::text_option(argc, argv, "--sender", "build/tracking-data-send");
    const std::string monitor =
        measure::text_option(argc, argv, "--monitor", "build/tracking-data-monitor");
    measure::print_header("bench_read");
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("bench_read." + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);

    std::printf("%12s  %14s  %14s  %12s  %14s  %10s\n", "datagrams", "bare M/s", "monitor s",
                "monitor CPU s", "monitor M/CPU s", "peak MiB");
    int exit_code = 0;
    for (const std::size_t size : {largest / 4, largest}) {
        const std::string path = (directory / ("freed." + std::to_string(size) + ".pcap")).string();
        std::optional<BareRead> bare;
        std::optional<MonitorRead> read;
        if (make_capture(sender, size, path)) {
            for (int round = 0; round < 2; ++round) {
                bare = bare_read(path);
                read = monitor_read(monitor, path);
            }
        }
        if (!bare || !read) {
            std::fprintf(stderr,
                         "bench_read: cannot run %s and %s on a capture (build both, or "
                         "name them with --sender and --monitor)\n",
                         sender.c_str(), monitor.c_str());
            exit_code = 2;
            break;
        }
        std::printf("%12llu  %14.2f  %14.2f  %12.2f  %14.2f  %10.1f\n",
                    static_cast<unsigned long long>(bare->datagrams),
                    double(bare->datagrams) / bare->seconds / 1e6, read->seconds, read->cpu_seconds,
                    double(bare->datagrams) / read->cpu_seconds / 1e6, read->peak_mib);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(directory);
    std::printf("load average after: %s\n", measure::load_average().c_str());
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
