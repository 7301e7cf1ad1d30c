// The memory of tracking-data-relay and of tracking-data-monitor under a flood of new
// identities: OpenTrackIO samples at 15,000 a second, every one from a source never heard
// before (a fresh sourceId), from a handful of sockets on 127.0.0.1, for F seconds into
//   (a) `tracking-data-relay --listen 127.0.0.1:P --to 127.0.0.1:D --quiet`, D a socket of
//       this program that reads and counts what the relay forwards, then
//   (b) `tracking-data-monitor --listen 127.0.0.1:P --quiet`,
// each a child, one after the other. Both keep a bounded table of streams (1024, then one
// stream of the other sources per listening address), so their resident memory is to stay
// flat however many sources come.
//
// The samples are the project's own: one JSON sample with the recommended fields, in one
// datagram, from wire::opentrackio::OpenTrackIoStream; each one sent is that datagram with a
// new sourceId and sampleId (both urn:uuid, of a fixed length, so they take the same bytes)
// and its header's checksum summed again.
//
// Per tool: the child's VmRSS (from /proc/PID/status) every second, printed at 1, 10, 30 and
// 60 s (or the end); its peak (VmHWM); RSS at the end over RSS at 10 s; the goals: under
// 64 MiB throughout, and at the end at most 1.2 times that at 10 s. Also the datagrams sent,
// the child's share of a core, the datagrams the machine dropped for a full receive buffer,
// the child's exit status and what it wrote on stderr (its counts of the other sources).
//
//   bench_flood_memory [--seconds F] [--rate R] [--sources N] [--relay PATH] [--monitor PATH]
//
// F default 60, R default 15000, N default 4, PATH default build/tracking-data-relay and
// build/tracking-data-monitor. Exits with 2 if a tool cannot be run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "Measure.h"
#include "UdpPorts.h"
#include "core/TrackingFrame.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Sample.h"

using namespace std::chrono_literals;

namespace {

constexpr long goal_rss_kib = 64L * 1024;  // 64 MiB
constexpr double goal_growth = 1.2;        // RSS at the end over RSS at 10 s
constexpr int ticks_per_second = 100;

// One OpenTrackIO sample as the sender makes it, in one datagram, and the places of its two
// identifiers, so that each datagram sent comes from a source never heard before.
class NewIdentities {
public:
    NewIdentities() : _random(20261218) {
        wire::opentrackio::SourceSettings settings;
        settings.rate = core::Rate{24000, 1001};
        settings.source_id = wire::opentrackio::random_urn(_random);
        settings.seed = _random();
        settings.timestamp_offset_s = 37;
        wire::opentrackio::OpenTrackIoStream stream(settings);
        wire::SampleInput input;
        for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
            const core::ChannelLimits limits = core::default_limits(channel);
            input.values[channel] = (limits.lo + limits.hi) / 2.0;
        }
        input.due_realtime_ns = std::int64_t(measure::clock_seconds(CLOCK_REALTIME) * 1e9);
        // The first sample carries the static block; the next one is a sample alone, which
        // fits in one datagram.
        for (std::uint64_t n = 0; n < 2; ++n) {
            input.index = n;
            const std::vector<std::string> datagrams =
                stream.sample(input, wire::Meaning::skip).datagrams;
            if (datagrams.size() != 1) {
                throw std::logic_error("a sample of the recommended fields is not one datagram");
            }
            _datagram = datagrams.front();
        }
        _urn_size = settings.source_id->size();
        _source_id_at = _place_of(*settings.source_id);
        constexpr std::string_view sample_key = "\"sampleId\":\"";
        const std::size_t key = _datagram.find(sample_key, wire::opentrackio::header_size);
        if (key == std::string::npos) {
            throw std::logic_error("the sample has no sampleId");
        }
        _sample_id_at = key + sample_key.size();
        for (int i = 0; i < 3; ++i) {
            _check(next());
        }
    }

    std::size_t size() const { return _datagram.size(); }

    // The sample again, from a new source: a new sourceId and sampleId, and the checksum.
    const std::string& next() {
        _put(_source_id_at, wire::opentrackio::random_urn(_random));
        _put(_sample_id_at, wire::opentrackio::random_urn(_random));
        const std::uint16_t sum = wire::opentrackio::packet_checksum(
            _datagram,
            wire::opentrackio::checksum_modulus(wire::opentrackio::ProtocolVersion::v1_0_1));
        _datagram[14] = char(sum >> 8);
        _datagram[15] = char(sum & 0xFF);
        return _datagram;
    }

private:
    std::size_t _place_of(const std::string& text) const {
        const std::size_t at = _datagram.find(text, wire::opentrackio::header_size);
        if (at == std::string::npos) {
            throw std::logic_error("the sample does not hold " + text);
        }
        return at;
    }

    void _put(std::size_t at, const std::string& urn) {
        if (urn.size() != _urn_size) {
            throw std::logic_error("an identifier of another length: " + urn);
        }
        _datagram.replace(at, urn.size(), urn);
    }

    // That the decoder takes the datagram as a sample of its new source.
    void _check(const std::string& datagram) const {
        const wire::Decoded decoded = wire::opentrackio::decode(datagram);
        const auto* observation = std::get_if<wire::Observation>(&decoded);
        if (observation == nullptr || observation->kind != wire::Observation::Kind::sample ||
            datagram.find(observation->identity.source_id) == std::string::npos) {
            throw std::logic_error("the datagram with a new identity is not a sound sample");
        }
    }

    std::mt19937_64 _random;
    std::string _datagram;
    std::size_t _urn_size = 0;  // "urn:uuid:" and a UUID, as random_urn gives them
    std::size_t _source_id_at = 0;
    std::size_t _sample_id_at = 0;
};

struct Flood {
    double seconds = 60.0;
    double rate = 15'000.0;
    int sources = 4;
};

// RSS at `second` of the run, or at its end if it was shorter.
long rss_at(const std::map<int, long>& rss_kib, int second) {
    const auto at = rss_kib.upper_bound(second);
    return at == rss_kib.begin() ? -1 : std::prev(at)->second;
}

std::string mib(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(kib) / 1024.0);
    return text;
}

// The flood into one tool, started by `start`; its figures printed.
template <typename Start>
void flood(const char* name, const Flood& settings, NewIdentities& identities, Start start) {
    std::printf("\n%s (load average %s):\n", name, measure::load_average().c_str());
    std::vector<int> sources;
    sources.reserve(std::size_t(settings.sources));
    for (int i = 0; i < settings.sources; ++i) {
        sources.push_back(loopback::socket());
    }
    std::optional<loopback::CountingSink> sink;
    loopback::ToolProcess tool = start(sink);
    const sockaddr_in to = loopback::address(tool.port());
    const int ticks = int(std::lround(settings.seconds * ticks_per_second));
    const double per_tick = settings.rate / ticks_per_second;
    std::uint64_t sent = 0;
    std::uint64_t tried = 0;
    std::map<int, long> rss_kib;  // by second of the flood
    rss_kib[0] = tool.memory_kib("VmRSS");
    const long long dropped_before = measure::udp_receive_buffer_errors();
    const double cpu_before = tool.cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    for (int tick = 0; tick < ticks; ++tick) {
        const auto due = std::uint64_t(std::llround(per_tick * (tick + 1)));
        for (; tried < due; ++tried) {
            const std::string& datagram = identities.next();
            sent += ::sendto(sources[tried % sources.size()], datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to),
                             sizeof to) == ssize_t(datagram.size())
                        ? 1
                        : 0;
        }
        std::this_thread::sleep_until(started + (tick + 1) * 10ms);
        if ((tick + 1) % ticks_per_second == 0 || tick + 1 == ticks) {
            rss_kib[(tick + ticks_per_second) / ticks_per_second] = tool.memory_kib("VmRSS");
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = tool.cpu_seconds() - cpu_before;
    std::this_thread::sleep_for(500ms);  // the tool reads what is still queued
    const long end_kib = tool.memory_kib("VmRSS");
    const long peak_kib = tool.memory_kib("VmHWM");
    const long long dropped = measure::udp_receive_buffer_errors() - dropped_before;
    const int status = tool.stop();
    const std::optional<std::uint64_t> forwarded =
        sink ? std::optional<std::uint64_t>(sink->finish()) : std::nullopt;
    for (const int fd : sources) {
        ::close(fd);
    }

    std::printf(
        "  sent %llu new identities (%.0f/s) of %zu bytes from %d sockets; the child took "
        "%.1f%% of a core; datagrams dropped for a full receive buffer on the machine %lld",
        static_cast<unsigned long long>(sent), double(sent) / elapsed, identities.size(),
        settings.sources, 100.0 * cpu / elapsed, dropped);
    if (forwarded) {
        std::printf("; forwarded to the destination %llu",
                    static_cast<unsigned long long>(*forwarded));
    }
    std::printf("; exit status %d%s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                WIFEXITED(status) ? "" : measure::exit_text(status).c_str());
    const int last = rss_kib.rbegin()->first;
    std::printf("  RSS at the start %ld KiB", rss_kib.at(0));
    for (const int second : {1, 10, 30, 60}) {
        if (second < last) {
            std::printf(", %d s %ld KiB", second, rss_at(rss_kib, second));
        }
    }
    std::printf(", the end (%d s) %ld KiB, 0.5 s after %ld KiB; peak (VmHWM) %ld KiB (%s)\n", last,
                rss_kib.rbegin()->second, end_kib, peak_kib, mib(peak_kib).c_str());
    long highest = 0;
    for (const auto& [second, kib] : rss_kib) {
        highest = std::max(highest, kib);
    }
    std::printf("  goal: RSS under %s throughout: peak %s, highest sampled %s: %s\n",
                mib(goal_rss_kib).c_str(), mib(peak_kib).c_str(), mib(highest).c_str(),
                peak_kib < goal_rss_kib && highest < goal_rss_kib ? "met" : "missed");
    if (last >= 10) {
        const double growth = double(rss_kib.rbegin()->second) / double(rss_at(rss_kib, 10));
        std::printf("  goal: RSS at the end at most %.1f x RSS at 10 s: %.3f: %s\n", goal_growth,
                    growth, growth <= goal_growth ? "met" : "missed");
    } else {
        std::printf(
            "  goal: RSS at the end at most %.1f x RSS at 10 s: not judged, the run is "
            "shorter than 10 s\n",
            goal_growth);
    }
    std::printf("  RSS each second, KiB:");
    for (const auto& [second, kib] : rss_kib) {
        std::printf(" %ld", kib);
    }
    std::printf("\n");
    const std::string errors = tool.errors();
    if (!errors.empty()) {
        std::printf("  its standard error:\n");
        std::size_t begin = 0;
        while (begin < errors.size()) {
            const std::size_t end = std::min(errors.find('\n', begin), errors.size());
            std::printf("    %s\n", errors.substr(begin, end - begin).c_str());
            begin = end + 1;
        }
    }
}

}  // namespace

int run(int argc, char** argv) {
    Flood settings;
    settings.seconds = measure::option(argc, argv, "--seconds", 60.0);
    settings.rate = measure::option(argc, argv, "--rate", 15'000.0);
    settings.sources = int(measure::option(argc, argv, "--sources", 4.0));
    const std::string relay =
        measure::text_option(argc, argv, "--relay", "build/tracking-data-relay");
    const std::string monitor =
        measure::text_option(argc, argv, "--monitor", "build/tracking-data-monitor");
    if (!(settings.seconds >= 1.0) || !(settings.rate >= 1.0) || settings.sources < 1) {
        std::fprintf(stderr,
                     "usage: bench_flood_memory [--seconds F] [--rate R] [--sources N] "
                     "[--relay PATH] [--monitor PATH]\n  F at least 1, R at least 1, N at "
                     "least 1\n");
        return 2;
    }
    if (!measure::runnable("bench_flood_memory", relay, "tracking-data-relay", "--relay") ||
        !measure::runnable("bench_flood_memory", monitor, "tracking-data-monitor", "--monitor")) {
        return 2;
    }
    measure::print_header("bench_flood_memory");
    NewIdentities identities;
    std::printf(
        "OpenTrackIO samples (JSON, one datagram each), every one from a new sourceId, %.0f a "
        "second for %.0f s from %d sockets on 127.0.0.1, into each tool as a child; its VmRSS "
        "from /proc/PID/status each second\n",
        settings.rate, settings.seconds, settings.sources);
    char directory[] = "/tmp/bench_flood_memory-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        loopback::fail("temporary directory");
    }
    const std::string errors_path = std::string(directory) + "/stderr.txt";
    try {
        flood("tracking-data-relay --listen 127.0.0.1:P --to 127.0.0.1:D --quiet", settings,
              identities, [&](std::optional<loopback::CountingSink>& sink) {
                  sink.emplace();
                  return loopback::ToolProcess(
                      relay, {"--to", "127.0.0.1:" + std::to_string(sink->port()), "--quiet"},
                      errors_path);
              });
        flood("tracking-data-monitor --listen 127.0.0.1:P --quiet", settings, identities,
              [&](std::optional<loopback::CountingSink>&) {
                  return loopback::ToolProcess(monitor, {"--quiet"}, errors_path);
              });
    } catch (...) {
        std::filesystem::remove_all(directory);
        throw;
    }
    std::filesystem::remove_all(directory);
    std::printf("\nload average at the end %s\n", measure::load_average().c_str());
    return 0;
}

int main(int argc, char** argv) {
    return measure::run_guarded("bench_flood_memory", run, argc, argv);
}
