// How fast and how cheap tracking-data-relay forwards, against a direct send and bare
// forwarding loops in forked copies of this program, all measured in the same run on
// 127.0.0.1.
//
// A source thread sends probes: FreeD D1 messages of camera 1 whose fields carry a sequence
// number and the time they were sent, read on CLOCK_REALTIME just before sendto (no software
// TX timestamp). The destination takes each one's kernel receive time (SO_TIMESTAMPNS, on the
// same clock), so a probe's latency is its receive time less its send time. Per rate (60 and
// 60,000 a second), each path for L seconds, in R rounds of L/R seconds that run the paths in
// turn, forwards and backwards:
// - direct: source to destination, the floor every path has under it;
// - bare recv + send: a process of its own, as the relay is (a forked copy of this program),
//   a blocking recv() and a send() per datagram;
// - bare recvmmsg + sendmmsg: the same with up to 64 datagrams a call;
// - relay: `tracking-data-relay --listen 127.0.0.1:P --to 127.0.0.1:D --quiet`, a child;
// - relay --busy-poll: the same with --busy-poll.
// Each path's latency (median, 99th percentile, max), the same less the direct path's (the
// latency the path adds), and the forwarders' CPU per datagram: each forwarding process's
// whole CPU (user + system, from /proc/PID/stat) over the sending, the relay's and the bare
// loops' alike. cyclictest runs beside the runs at 60 a second: the machine's wake-up
// latency, which a forwarder pays at every datagram that wakes it.
// Then through the relay with --truth at 60,000 a second for S seconds: the datagrams sent,
// the truth file's rows and the datagrams that arrived, which are all to be equal. Then the
// tests' hostile mix (tests/FloodDatagrams.h) at 20,000 a second from 8 sources for F seconds
// through the relay: its resident memory at the start, the middle and the end.
//
//   bench_relay [--seconds S] [--latency-seconds L] [--rounds R] [--flood-seconds F]
//               [--relay PATH]
//
// S default 60, L default 10, R default 5, F default 30, PATH default
// build/tracking-data-relay. Exits with 2 if the relay cannot be run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Cyclictest.h"
#include "FloodDatagrams.h"
#include "Loopback.h"
#include "Measure.h"
#include "UdpPorts.h"
#include "common/TruthColumns.h"
#include "core/Clock.h"
#include "wire/freed/Message.h"

using namespace std::chrono_literals;

namespace {

// Datagrams per recvmmsg or sendmmsg call.
constexpr std::size_t batch = 64;
constexpr std::size_t probe_size = wire::freed::message_size;
constexpr double flood_rate = 20'000;
constexpr int flood_sources = 8;

void put_big_endian(char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = char(value >> (56 - 8 * i));
    }
}

std::uint64_t big_endian(const char* at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = value << 8 | std::uint8_t(at[i]);
    }
    return value;
}

// A probe: a FreeD D1 message of camera 1, which the relay reads as sound and forwards, with
// its sequence number in bytes 2-9 and its send time in bytes 10-17 (pan to y).
std::array<char, probe_size> probe(std::uint64_t sequence, std::int64_t sent_ns) {
    std::array<char, probe_size> bytes{};
    bytes[0] = char(wire::freed::message_type);
    bytes[1] = 1;
    put_big_endian(&bytes[2], sequence);
    put_big_endian(&bytes[10], std::uint64_t(sent_ns));
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < probe_size; ++i) {
        sum += std::uint8_t(bytes[i]);
    }
    bytes[probe_size - 1] = char((0x40 - sum) & 0xFF);
    return bytes;
}

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// Sends `rate * seconds` probes to 127.0.0.1:`port`, `rate` a second, from a thread of its
// own: each at its due time, or right after the one before where the thread woke late, as a
// tracker catches up. Timer slack 1 ns, as the sender's engine thread has.
class ProbeSource {
public:
    ProbeSource(std::uint16_t port, double rate, double seconds)
        : _fd(loopback::socket()),
          _thread([this, port, rate, seconds] { _run(port, rate, seconds); }) {}
    ProbeSource(const ProbeSource&) = delete;
    ProbeSource& operator=(const ProbeSource&) = delete;
    ~ProbeSource() {
        finish();
        ::close(_fd);
    }

    static std::uint64_t count(double rate, double seconds) {
        return std::uint64_t(std::llround(rate * seconds));
    }

    // Waits for the last probe; how many the system took.
    std::uint64_t finish() {
        if (_thread.joinable()) {
            _thread.join();
        }
        return _sent;
    }

private:
    void _run(std::uint16_t port, double rate, double seconds) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const sockaddr_in to = loopback::address(port);
        const std::uint64_t total = count(rate, seconds);
        const std::int64_t start_ns = core::monotonic_ns();
        for (std::uint64_t n = 0; n < total; ++n) {
            const std::int64_t due_ns = start_ns + std::int64_t(double(n) * 1e9 / rate);
            if (core::monotonic_ns() < due_ns) {
                const timespec due{time_t(due_ns / 1'000'000'000), long(due_ns % 1'000'000'000)};
                while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
                }
            }
            const auto bytes = probe(n, core::realtime_ns());
            _sent +=
                ::sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) == ssize_t(bytes.size())
                    ? 1
                    : 0;
        }
    }

    int _fd;
    std::uint64_t _sent = 0;  // by the thread; read after it ends
    std::thread _thread;
};

// The destination: a socket on 127.0.0.1 whose thread reads every datagram with the kernel's
// receive time (SO_TIMESTAMPNS) and keeps each probe's latency. Longer datagrams are cut short
// and counted all the same.
class Sink {
public:
    // `probes`: how many probes will come, numbered from 0. Anything else only counts.
    explicit Sink(std::uint64_t probes) : _fd(loopback::socket()), _latency_ns(probes, not_yet) {
        const int on = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        _thread = std::thread([this] { _run(); });
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() {
        _stop();
        ::close(_fd);
    }

    std::uint16_t port() const { return loopback::port_of(_fd); }

    struct Received {
        std::uint64_t datagrams = 0;
        std::uint64_t probes = 0;    // each counted once
        std::uint64_t repeated = 0;  // probes that came more than once
        std::vector<double> latency_us;
    };

    // Reads what has come so far, stops, and gives what came.
    Received finish() {
        _stop();
        Received received;
        received.datagrams = _datagrams;
        received.repeated = _repeated;
        for (const std::int64_t latency_ns : _latency_ns) {
            if (latency_ns != not_yet) {
                received.latency_us.push_back(double(latency_ns) / 1e3);
            }
        }
        received.probes = received.latency_us.size();
        return received;
    }

private:
    static constexpr std::int64_t not_yet = std::numeric_limits<std::int64_t>::min();
    static constexpr std::size_t room = 2048;
    static constexpr std::size_t control_bytes = CMSG_SPACE(sizeof(timespec));

    void _stop() {
        _running = false;
        if (_thread.joinable()) {
            _thread.join();
        }
    }

    void _run() {
        std::vector<char> buffers(batch * room);
        std::vector<char> controls(batch * control_bytes);
        std::array<iovec, batch> data{};
        std::array<mmsghdr, batch> headers{};
        for (std::size_t i = 0; i < batch; ++i) {
            data[i] = iovec{&buffers[i * room], room};
            headers[i].msg_hdr.msg_iov = &data[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        for (;;) {
            // Taken before reading: once it is false, this pass reads all that came before.
            const bool stopping = !_running;
            pollfd ready{_fd, POLLIN, 0};
            ::poll(&ready, 1, stopping ? 0 : 50);
            for (;;) {
                for (std::size_t i = 0; i < batch; ++i) {
                    headers[i].msg_hdr.msg_control = &controls[i * control_bytes];
                    headers[i].msg_hdr.msg_controllen = control_bytes;
                }
                const int received =
                    ::recvmmsg(_fd, headers.data(), unsigned(batch), MSG_DONTWAIT, nullptr);
                if (received <= 0) {
                    break;
                }
                for (int i = 0; i < received; ++i) {
                    _take(headers[std::size_t(i)], &buffers[std::size_t(i) * room]);
                }
            }
            if (stopping) {
                return;
            }
        }
    }

    void _take(mmsghdr& header, const char* bytes) {
        ++_datagrams;
        if (header.msg_len != probe_size || std::uint8_t(bytes[0]) != wire::freed::message_type) {
            return;
        }
        const std::uint64_t sequence = big_endian(bytes + 2);
        if (sequence >= _latency_ns.size()) {
            return;
        }
        for (cmsghdr* control = CMSG_FIRSTHDR(&header.msg_hdr); control != nullptr;
             control = CMSG_NXTHDR(&header.msg_hdr, control)) {
            if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
                timespec received{};
                std::memcpy(&received, CMSG_DATA(control), sizeof received);
                std::int64_t& latency_ns = _latency_ns[sequence];
                _repeated += latency_ns != not_yet ? 1 : 0;
                latency_ns = nanoseconds(received) - std::int64_t(big_endian(bytes + 10));
            }
        }
    }

    int _fd;
    std::atomic<bool> _running{true};
    // Written by the thread, read after it ends.
    std::uint64_t _datagrams = 0;
    std::uint64_t _repeated = 0;
    std::vector<std::int64_t> _latency_ns;  // by sequence number
    std::thread _thread;
};

// The least a forwarder can do, as a process of its own as the relay is: a forked copy of
// this program, in which each datagram that comes to its socket on 127.0.0.1 goes on to
// 127.0.0.1:`to`, until an empty datagram comes. Either a blocking recv() and a send() per
// datagram, or a blocking recvmmsg() and one sendmmsg() for what it gave, up to 64 datagrams
// a call. Its CPU is the whole child's, from /proc/PID/stat, as the relay's is taken.
class BareForwarder {
public:
    enum class Calls { one_at_a_time, batched };

    BareForwarder(Calls calls, std::uint16_t to)
        : _in(loopback::socket()),
          _port(loopback::port_of(_in)),
          _out(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in address = loopback::address(to);
        if (_out < 0 ||
            ::connect(_out, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            loopback::fail("forwarding socket");
        }
        std::fflush(stdout);  // or the child would write what is buffered again
        _pid = ::fork();
        if (_pid < 0) {
            loopback::fail("fork");
        }
        if (_pid == 0) {
            // The child, with this thread alone: it ends with this program should that end
            // first, and leaves by _exit, so that nothing of this program's is torn down twice.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            calls == Calls::one_at_a_time ? _one_at_a_time() : _batched();
            ::_exit(0);
        }
    }
    BareForwarder(const BareForwarder&) = delete;
    BareForwarder& operator=(const BareForwarder&) = delete;
    ~BareForwarder() {
        finish();
        ::close(_in);
        ::close(_out);
    }

    std::uint16_t port() const { return _port; }
    // The child's user + system CPU so far, all of it: as the relay's is read.
    double cpu_seconds() const { return measure::proc_stat_cpu_seconds(_pid); }

    // Sends the empty datagram that ends it and waits for its end; its wait status. A child
    // that has not ended 10 s later is killed.
    int finish() {
        int status = 0;
        if (_pid <= 0) {
            return status;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback::address(_port);
        ::sendto(fd, nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
        for (int waits = 0; ::waitpid(_pid, &status, WNOHANG) == 0; ++waits) {
            if (waits == 1000) {
                std::fprintf(stderr, "bench_relay: a bare forwarder did not end; killed\n");
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        _pid = -1;
        return status;
    }

private:
    static constexpr std::size_t room = 65536;

    void _one_at_a_time() {
        std::vector<char> buffer(room);
        for (;;) {
            const ssize_t size = ::recv(_in, buffer.data(), buffer.size(), 0);
            if (size == 0 || (size < 0 && errno != EINTR)) {
                return;
            }
            if (size > 0 && ::send(_out, buffer.data(), std::size_t(size), 0) == size) {
                ++_forwarded;
            }
        }
    }

    void _batched() {
        std::vector<char> buffers(batch * room);
        std::array<iovec, batch> in_data{};
        std::array<iovec, batch> out_data{};
        std::array<mmsghdr, batch> in{};
        std::array<mmsghdr, batch> out{};
        for (std::size_t i = 0; i < batch; ++i) {
            in_data[i] = iovec{&buffers[i * room], room};
            in[i].msg_hdr.msg_iov = &in_data[i];
            in[i].msg_hdr.msg_iovlen = 1;
            out[i].msg_hdr.msg_iov = &out_data[i];
            out[i].msg_hdr.msg_iovlen = 1;
        }
        for (;;) {
            const int received =
                ::recvmmsg(_in, in.data(), unsigned(batch), MSG_WAITFORONE, nullptr);
            if (received < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            std::size_t count = 0;
            while (count < std::size_t(received) && in[count].msg_len > 0) {
                out_data[count] = iovec{in_data[count].iov_base, in[count].msg_len};
                ++count;
            }
            // A refused datagram is lost and the next call starts after it.
            for (std::size_t next = 0; next < count;) {
                const int sent = ::sendmmsg(_out, &out[next], unsigned(count - next), 0);
                _forwarded += std::uint64_t(std::max(sent, 0));
                next += std::size_t(std::max(sent, 1));
            }
            if (count < std::size_t(received)) {
                return;  // the empty datagram came
            }
        }
    }

    int _in;
    std::uint16_t _port;
    int _out;
    pid_t _pid = -1;
    // Counted in the child, by the loops; what the destination counts is what is compared.
    std::uint64_t _forwarded = 0;
};

// The arguments that have tracking-data-relay forward to 127.0.0.1:`to`, quietly, with
// `extra`.
std::vector<std::string> relay_arguments(std::uint16_t to, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--to", "127.0.0.1:" + std::to_string(to), "--quiet"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The ways from the source to the destination, in the order they run.
enum class Via { direct, bare_one_at_a_time, bare_batched, relay, relay_busy_poll };
struct Path {
    const char* name;
    Via via;
};
constexpr Path paths[] = {
    {"direct", Via::direct},
    {"bare recv + send", Via::bare_one_at_a_time},
    {"bare recvmmsg + sendmmsg", Via::bare_batched},
    {"relay", Via::relay},
    {"relay --busy-poll", Via::relay_busy_poll},
};

struct PathRun {
    std::uint64_t sent = 0;
    Sink::Received received;
    measure::Summary latency;
    std::optional<double> cpu_s;  // the forwarder's, while it forwarded
    double seconds = 0.0;         // of sending
    std::uint64_t forwarded = 0;  // what the CPU is divided by

    double us_per_datagram() const { return cpu_s ? *cpu_s * 1e6 / double(forwarded) : NAN; }
    double core_percent() const { return cpu_s ? 100.0 * *cpu_s / seconds : NAN; }

    // Adds a round of the same path: its counts, times and latencies.
    void add(const PathRun& round) {
        sent += round.sent;
        received.datagrams += round.received.datagrams;
        received.probes += round.received.probes;
        received.repeated += round.received.repeated;
        received.latency_us.insert(received.latency_us.end(), round.received.latency_us.begin(),
                                   round.received.latency_us.end());
        latency = measure::summarize(received.latency_us);
        if (round.cpu_s) {
            cpu_s = cpu_s.value_or(0.0) + *round.cpu_s;
        }
        seconds += round.seconds;
        forwarded += round.forwarded;
    }
};

PathRun run_path(const Path& path, double rate, double seconds, const std::string& relay_path) {
    PathRun run;
    Sink sink(ProbeSource::count(rate, seconds));
    std::optional<BareForwarder> bare;
    std::optional<loopback::ToolProcess> relay;
    std::uint16_t target = sink.port();
    switch (path.via) {
        case Via::direct:
            break;
        case Via::bare_one_at_a_time:
        case Via::bare_batched:
            bare.emplace(path.via == Via::bare_batched ? BareForwarder::Calls::batched
                                                       : BareForwarder::Calls::one_at_a_time,
                         sink.port());
            target = bare->port();
            break;
        case Via::relay:
        case Via::relay_busy_poll:
            relay.emplace(relay_path,
                          relay_arguments(sink.port(), path.via == Via::relay_busy_poll
                                                           ? std::vector<std::string>{"--busy-poll"}
                                                           : std::vector<std::string>{}));
            target = relay->port();
            break;
    }
    // The forwarder's whole process, the same way for the relay and the bare loops.
    const auto forwarder_cpu = [&]() -> std::optional<double> {
        if (relay) {
            return relay->cpu_seconds();
        }
        if (bare) {
            return bare->cpu_seconds();
        }
        return std::nullopt;
    };
    const std::optional<double> cpu_before = forwarder_cpu();
    const double started = core::monotonic_seconds();
    ProbeSource source(target, rate, seconds);
    run.sent = source.finish();
    run.seconds = core::monotonic_seconds() - started;
    if (cpu_before) {
        run.cpu_s = *forwarder_cpu() - *cpu_before;
    }
    std::this_thread::sleep_for(100ms);  // the last probes on their way
    if (bare) {
        bare->finish();
    }
    if (relay) {
        relay->stop();
    }
    run.received = sink.finish();
    if (cpu_before) {
        run.forwarded = run.received.datagrams;
    }
    return run;
}

void print_path_header() {
    std::printf("  %-26s %9s %9s %8s %8s %9s %9s %9s %9s %9s %8s\n", "path", "sent", "received",
                "p50 us", "p99 us", "max us", "+p50 us", "+p99 us", "+max us", "CPU us/dg",
                "% core");
}

void print_path(const Path& path, const PathRun& run, const PathRun& direct) {
    std::printf("  %-26s %9llu %9llu %8.1f %8.1f %9.1f", path.name,
                static_cast<unsigned long long>(run.sent),
                static_cast<unsigned long long>(run.received.probes), run.latency.median,
                run.latency.p99, run.latency.max);
    if (path.via == Via::direct) {
        std::printf(" %9s %9s %9s", "", "", "");
    } else {
        std::printf(" %9.1f %9.1f %9.1f", run.latency.median - direct.latency.median,
                    run.latency.p99 - direct.latency.p99, run.latency.max - direct.latency.max);
    }
    if (run.cpu_s) {
        std::printf(" %9.2f %8.1f", run.us_per_datagram(), run.core_percent());
    }
    if (run.received.repeated > 0) {
        std::printf("  (%llu came twice)", static_cast<unsigned long long>(run.received.repeated));
    }
    std::printf("\n");
}

const PathRun& run_of(const std::vector<PathRun>& runs, Via via) {
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        if (paths[i].via == via) {
            return runs[i];
        }
    }
    throw std::logic_error("no such path");
}

// Every path at `rate`, for `seconds` each in all: in `rounds` rounds, the paths one after
// the other, in turn forwards and backwards, so that what else the machine does meanwhile
// falls on all of them alike; each path's latencies over all its rounds. cyclictest beside the
// runs at 60 a second.
std::vector<PathRun> latency(double rate, double seconds, int rounds,
                             const std::string& relay_path) {
    std::printf("\nLatency at %.0f datagrams/s, %.0f s per path in %d rounds (load average %s):\n",
                rate, seconds, rounds, measure::load_average().c_str());
    std::optional<measure::Cyclictest> cyclictest;
    if (rate < 100.0) {
        cyclictest.emplace(seconds * double(std::size(paths)), std::lround(1e6 / rate));
    }
    std::vector<PathRun> runs(std::size(paths));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t step = 0; step < std::size(paths); ++step) {
            const std::size_t path = round % 2 == 0 ? step : std::size(paths) - 1 - step;
            runs[path].add(run_path(paths[path], rate, seconds / rounds, relay_path));
        }
    }
    print_path_header();
    for (std::size_t path = 0; path < std::size(paths); ++path) {
        print_path(paths[path], runs[path], runs.front());
    }
    std::printf("  load average after the runs %s\n", measure::load_average().c_str());
    const auto added_p99 = [&](Via via) {
        return run_of(runs, via).latency.p99 - runs.front().latency.p99;
    };
    const double limit = added_p99(Via::bare_one_at_a_time) + 30.0;
    for (const Via via : {Via::relay, Via::relay_busy_poll}) {
        std::printf(
            "  goal: %s adds to the p99 at most bare recv + send's + 30 us: %.1f against %.1f: "
            "%s\n",
            via == Via::relay ? "the relay" : "the relay with --busy-poll", added_p99(via), limit,
            added_p99(via) <= limit ? "met" : "missed");
    }
    if (cyclictest) {
        cyclictest->print();
    }
    return runs;
}

void print_cost(const std::vector<PathRun>& runs) {
    const PathRun& relay = run_of(runs, Via::relay);
    const PathRun& busy = run_of(runs, Via::relay_busy_poll);
    const PathRun& bare = run_of(runs, Via::bare_batched);
    // The relay's CPU per datagram, at most this many times the bare batched loop's.
    constexpr double goal_ratio = 1.5;
    const double ratio = relay.us_per_datagram() / bare.us_per_datagram();
    std::printf(
        "\nCost at 60000 datagrams/s: the relay %.2f us of CPU per datagram (%.1f%% of a core), "
        "bare recvmmsg + sendmmsg %.2f us (%.1f%%): relay/bare %.2f (goal: at most %.1f, %s); "
        "with --busy-poll %.2f us (%.1f%%)\n",
        relay.us_per_datagram(), relay.core_percent(), bare.us_per_datagram(), bare.core_percent(),
        ratio, goal_ratio, ratio <= goal_ratio ? "met" : "missed", busy.us_per_datagram(),
        busy.core_percent());
}

// The truth file's rows, and those that say the datagram was sent and taken.
struct TruthCount {
    std::uint64_t rows = 0;
    std::uint64_t sent = 0;
};

TruthCount count_truth(const std::string& path) {
    TruthCount count;
    std::ifstream file(path);
    std::string line;
    std::vector<std::string> fields;
    std::getline(file, line);
    tools::split_csv_line(line, fields);
    const auto column = [&](const std::string& name) {
        return std::size_t(std::find(fields.begin(), fields.end(), name) - fields.begin());
    };
    const std::size_t taken = column("taken");
    const std::size_t fault = column("fault");
    while (std::getline(file, line)) {
        ++count.rows;
        if (tools::split_csv_line(line, fields) && fields.size() > std::max(taken, fault) &&
            fields[taken] == "1" && fields[fault] == "sent") {
            ++count.sent;
        }
    }
    return count;
}

// 60,000 a second through the relay with --truth for `seconds`: every datagram sent is a
// "sent" row and arrives.
void nothing_dropped(const std::string& relay_path, double seconds) {
    constexpr double rate = 60'000;
    std::printf(
        "\nNothing dropped: %.0f datagrams/s for %.0f s through the relay with --truth "
        "(load average %s):\n",
        rate, seconds, measure::load_average().c_str());
    char directory[] = "/tmp/bench_relay-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        loopback::fail("temporary directory");
    }
    const std::string truth = std::string(directory) + "/truth.csv";
    Sink sink(ProbeSource::count(rate, seconds));
    loopback::ToolProcess relay(relay_path, relay_arguments(sink.port(), {"--truth", truth}));
    const long long dropped_before = measure::udp_receive_buffer_errors();
    const double cpu_before = relay.cpu_seconds();
    const double started = core::monotonic_seconds();
    ProbeSource source(relay.port(), rate, seconds);
    const std::uint64_t sent = source.finish();
    const double elapsed = core::monotonic_seconds() - started;
    const double cpu = relay.cpu_seconds() - cpu_before;
    std::this_thread::sleep_for(200ms);
    const int status = relay.stop();
    const Sink::Received received = sink.finish();
    const long long dropped = measure::udp_receive_buffer_errors() - dropped_before;
    const TruthCount rows = count_truth(truth);
    std::filesystem::remove_all(directory);
    const bool whole = rows.rows == sent && rows.sent == sent && received.probes == sent &&
                       received.datagrams == sent;
    std::printf(
        "  sent %llu (%.0f/s), truth rows %llu of which sent and taken %llu, arrived %llu "
        "(%llu distinct probes); datagrams dropped for a full receive buffer on the machine "
        "%lld; relay CPU %.1f%% of a core (%.2f us per datagram, with the truth file)%s: %s\n",
        static_cast<unsigned long long>(sent), double(sent) / elapsed,
        static_cast<unsigned long long>(rows.rows), static_cast<unsigned long long>(rows.sent),
        static_cast<unsigned long long>(received.datagrams),
        static_cast<unsigned long long>(received.probes), dropped, 100.0 * cpu / elapsed,
        cpu * 1e6 / double(sent), measure::exit_text(status).c_str(),
        whole ? "nothing dropped" : "DROPPED");
}

// The tests' hostile mix through the relay: its memory stays flat.
void flood(const std::string& relay_path, double seconds) {
    std::printf(
        "\nFlood: the hostile mix of tests/FloodDatagrams.h, %.0f datagrams/s from %d "
        "sources for %.0f s through the relay (load average %s):\n",
        flood_rate, flood_sources, seconds, measure::load_average().c_str());
    Sink sink(0);
    loopback::ToolProcess relay(relay_path, relay_arguments(sink.port()));
    std::mt19937_64 random(20261216);
    const std::vector<std::string> valid = valid_datagrams(random);
    std::vector<int> sources;
    sources.reserve(flood_sources);
    for (int i = 0; i < flood_sources; ++i) {
        sources.push_back(loopback::socket());
    }
    const sockaddr_in to = loopback::address(relay.port());
    constexpr int ticks_per_second = 100;
    const int ticks = int(std::lround(seconds * ticks_per_second));
    const int per_tick = int(flood_rate) / ticks_per_second;
    std::uint64_t sent = 0;
    std::vector<long> rss_kib;  // at the start, the middle and the end
    const double cpu_before = relay.cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < ticks; ++tick) {
        if (tick == 0 || tick == ticks / 2) {
            rss_kib.push_back(relay.memory_kib("VmRSS"));
        }
        for (int i = 0; i < per_tick; ++i) {
            const std::string datagram = next_datagram(random, valid);
            sent += ::sendto(sources[random() % sources.size()], datagram.data(), datagram.size(),
                             0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to) == ssize_t(datagram.size())
                        ? 1
                        : 0;
        }
        std::this_thread::sleep_until(start + (tick + 1) * 10ms);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(500ms);  // the relay reads what is still queued
    const double cpu = relay.cpu_seconds() - cpu_before;
    rss_kib.push_back(relay.memory_kib("VmRSS"));
    const long peak_kib = relay.memory_kib("VmHWM");
    const int status = relay.stop();
    const Sink::Received received = sink.finish();
    for (const int fd : sources) {
        ::close(fd);
    }
    std::printf(
        "  sent %llu (%.0f/s), forwarded to the destination %llu; relay RSS at the start %ld "
        "KiB, the middle %ld KiB, the end %ld KiB, peak %ld KiB; relay CPU %.1f%% of a core; "
        "exit status %s\n",
        static_cast<unsigned long long>(sent), double(sent) / elapsed,
        static_cast<unsigned long long>(received.datagrams), rss_kib[0], rss_kib[1], rss_kib[2],
        peak_kib, 100.0 * cpu / elapsed,
        WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)).c_str() : "(signal)");
}

}  // namespace

int run(int argc, char** argv) {
    const double seconds = measure::option(argc, argv, "--seconds", 60.0);
    const double latency_seconds = measure::option(argc, argv, "--latency-seconds", 10.0);
    const double flood_seconds = measure::option(argc, argv, "--flood-seconds", 30.0);
    const int rounds = int(measure::option(argc, argv, "--rounds", 5.0));
    const std::string relay =
        measure::text_option(argc, argv, "--relay", "build/tracking-data-relay");
    if (!(seconds > 0.0) || !(latency_seconds > 0.0) || !(flood_seconds > 0.0) || rounds < 1) {
        std::fprintf(stderr,
                     "usage: bench_relay [--seconds S] [--latency-seconds L] [--rounds R] "
                     "[--flood-seconds F] [--relay PATH]\n");
        return 2;
    }
    if (!measure::runnable("bench_relay", relay, "tracking-data-relay", "--relay")) {
        return 2;
    }
    measure::print_header("bench_relay");
    std::printf(
        "%s against a direct send and bare forwarding loops, each a process of its own, to "
        "127.0.0.1; CPU: each forwarding process's user + sys over the sending. Latency: the "
        "destination's SO_TIMESTAMPNS receive time less the send time, CLOCK_REALTIME read "
        "just before sendto; +: less the direct path's figure.\n",
        relay.c_str());
    latency(60.0, latency_seconds, rounds, relay);
    print_cost(latency(60'000.0, latency_seconds, rounds, relay));
    nothing_dropped(relay, seconds);
    flood(relay, flood_seconds);
    std::printf("\nload average at the end %s\n", measure::load_average().c_str());
    return 0;
}

int main(int argc, char** argv) { return measure::run_guarded("bench_relay", run, argc, argv); }
