// What tracking-data-send costs the machine per datagram, against the least the same datagrams
// on the same schedule can cost, both taken in the same run.
//
// Each run is a child process; its whole CPU (user + system, from wait4's rusage, so every
// thread and the start-up count) is divided by the datagrams a sink on 127.0.0.1 in this
// process counts from it:
// - the sender: `tracking-data-send --format freed --cameras K --rate 59.94 --move pan
//   --move tilt --move x --to 127.0.0.1:PORT --duration S --quiet`;
// - the sender with `--precise` added, which waits out the last of each wait on the clock;
// - the bare loop: a forked copy of this program that sends K FreeD D1 messages (camera IDs
//   1 to K, encoded once before the fork) at 60000/1001 per second, with the streams in the
//   slots the engine's Timetable gives them. It sleeps with clock_nanosleep(TIMER_ABSTIME) to
//   each slot's due time and sends what is due then in one sendmmsg call (at most 1024
//   messages a call, as the engine). Per wake it reads the clock once, for its lateness, and
//   does nothing else: no encoding, no bookkeeping.
// The three run one after the other, never together, their order turning round by round;
// each round prints them and the ratios of the two senders to the bare loop, then come the
// medians over the rounds. With one camera it also prints the lateness of the sends (send time
// minus due time, taken just before the send call): the bare loop's from its CPU runs, each
// sender's from a run of its own with --truth, whose file would add to the CPU. First, cyclictest
// gives this machine's wake-up latency at one 59.94 Hz period, the floor under both; without
// cyclictest a line says so.
//
//   bench_send_cost [--seconds S] [--rounds N] [--cameras LIST] [--sender PATH] [--value-faults]
//
// With --value-faults it runs, instead, the sender without and with the tracker's value faults
// (every kind at once: noise, walk, steps, spikes, relocalisation, lost tracking and delays)
// in turn, and gives what they add per datagram; then each fault alone and all together in
// pairs of runs written on the virtual clock (-w), which measure the engine's work without the
// sockets' and the waits' scatter, against the live sender's CPU per datagram.
//
// S seconds per run (default 10), N rounds (default 3), LIST of camera counts from 1 to 255
// (default 1,250), PATH of the sender (default build/tracking-data-send). Exits with 2 if the
// sender cannot be run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Cyclictest.h"
#include "Loopback.h"
#include "Measure.h"
#include "core/Clock.h"
#include "core/Rate.h"
#include "wire/freed/Message.h"

namespace {

constexpr core::Rate rate{60000, 1001};
// As the engine: sample 0 this long after the start, slots at least this far apart, and at
// most this many messages per sendmmsg call (UIO_MAXIOV).
constexpr std::int64_t start_lead_ns = 2'000'000;
constexpr std::int64_t slot_spacing_ns = 1'000'000;
constexpr std::size_t batch_limit = 1024;

// "1,250" as numbers of cameras; none if an entry is not a number from 1 to 255, the IDs
// FreeD has from 1.
std::optional<std::vector<std::size_t>> camera_counts(const std::string& list) {
    std::vector<std::size_t> counts;
    std::istringstream entries(list);
    for (std::string entry; std::getline(entries, entry, ',');) {
        char* end = nullptr;
        const long count = std::strtol(entry.c_str(), &end, 10);
        if (entry.empty() || *end != '\0' || count < 1 || count > 255) {
            return std::nullopt;
        }
        counts.push_back(std::size_t(count));
    }
    if (counts.empty()) {
        return std::nullopt;
    }
    return counts;
}

// The monotonic clock, on which the engine's timetable runs and --truth gives its times.
std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

timespec timespec_of(std::int64_t ns) {
    return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

// Memory that a forked child writes and this process reads after it ends: the bare loop's
// lateness, one value per wake, with the count of values first.
class SharedLateness {
public:
    explicit SharedLateness(std::size_t capacity) : _capacity(capacity) {
        void* memory =
            ::mmap(nullptr, _bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
        }
        _values = static_cast<std::int64_t*>(memory);
    }
    SharedLateness(const SharedLateness&) = delete;
    SharedLateness& operator=(const SharedLateness&) = delete;
    ~SharedLateness() { ::munmap(_values, _bytes()); }

    // In the child: one wake's lateness; dropped beyond the capacity.
    void add(std::int64_t lateness_ns) {
        if (std::size_t(_values[0]) < _capacity) {
            _values[1 + _values[0]++] = lateness_ns;
        }
    }
    void clear() { _values[0] = 0; }
    // In microseconds.
    std::vector<double> values_us() const {
        std::vector<double> values;
        for (std::int64_t i = 0; i < _values[0]; ++i) {
            values.push_back(double(_values[1 + i]) / 1e3);
        }
        return values;
    }

private:
    std::size_t _bytes() const { return (_capacity + 1) * sizeof(std::int64_t); }

    std::size_t _capacity;
    std::int64_t* _values = nullptr;
};

// The bare loop's datagrams and timetable, all made before the fork so that the child only
// waits and sends.
class BareLoop {
public:
    BareLoop(std::size_t cameras, double seconds)
        : _duration_ns(std::int64_t(std::llround(seconds * 1e9))),
          _lateness(_slot_count(cameras) *
                    std::size_t(std::ceil(seconds * rate.per_second()) + 2)) {
        const std::int64_t period_ns = core::sample_offset_ns(rate, 1);
        const std::size_t slots = _slot_count(cameras);
        for (std::size_t camera = 0; camera < cameras; ++camera) {
            wire::freed::Message message;
            message.camera_id = std::uint8_t(camera + 1);
            _messages.push_back(wire::freed::encode(message));
        }
        // Each slot's streams side by side, so that a slot is one run of headers; within a
        // slot in stream order, as the engine sends them.
        for (std::size_t slot = 0; slot < slots; ++slot) {
            _slot_begin.push_back(_headers.size());
            _slot_offset_ns.push_back(period_ns * std::int64_t(slot) / std::int64_t(slots));
            for (std::size_t camera = slot; camera < cameras; camera += slots) {
                mmsghdr header{};
                header.msg_hdr.msg_name = &_address;
                header.msg_hdr.msg_namelen = sizeof _address;
                header.msg_hdr.msg_iovlen = 1;
                _headers.push_back(header);
                _data.push_back(iovec{_messages[camera].data(), _messages[camera].size()});
            }
        }
        _slot_begin.push_back(_headers.size());
        for (std::size_t i = 0; i < _headers.size(); ++i) {
            _headers[i].msg_hdr.msg_iov = &_data[i];
        }
        _address.sin_family = AF_INET;
        _address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // The headers point into the object.
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    // Forks the loop, sending to 127.0.0.1:`port`; the child's pid.
    pid_t start(std::uint16_t port) {
        _address.sin_port = htons(port);
        _lateness.clear();
        const pid_t pid = ::fork();
        if (pid == 0) {
            _run();
        }
        return pid;
    }

    std::vector<double> lateness_us() const { return _lateness.values_us(); }

private:
    // As Timetable::start: as many slots a millisecond or more apart as fit in the period, but
    // no more than there are streams.
    static std::size_t _slot_count(std::size_t streams) {
        return std::clamp<std::size_t>(
            std::size_t(core::sample_offset_ns(rate, 1) / slot_spacing_ns), 1, streams);
    }

    // The child: only calls that are safe after a fork in a process with threads.
    [[noreturn]] void _run() {
        // The engine's thread sets the same; the default slack of 50 us would let every wake
        // come later by up to that much, and the comparison is of the ways of waiting.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            ::_exit(1);
        }
        const std::int64_t start_ns = now_ns() + start_lead_ns;
        const std::int64_t end_ns = start_ns + _duration_ns;
        const std::size_t slots = _slot_offset_ns.size();
        for (std::uint64_t n = 0;; ++n) {
            const std::int64_t sample_ns = start_ns + core::sample_offset_ns(rate, n);
            for (std::size_t slot = 0; slot < slots; ++slot) {
                const std::int64_t due_ns = sample_ns + _slot_offset_ns[slot];
                if (due_ns >= end_ns) {
                    ::close(fd);
                    ::_exit(0);
                }
                const timespec due = timespec_of(due_ns);
                while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
                }
                _lateness.add(now_ns() - due_ns);
                // As the engine: a refused message is lost and the next call starts after it.
                for (std::size_t next = _slot_begin[slot]; next < _slot_begin[slot + 1];) {
                    const auto count =
                        unsigned(std::min(_slot_begin[slot + 1] - next, batch_limit));
                    const int sent =
                        ::sendmmsg(fd, &_headers[next], count, MSG_DONTWAIT | MSG_NOSIGNAL);
                    next += std::size_t(std::max(sent, 1));
                }
            }
        }
    }

    std::int64_t _duration_ns;
    std::vector<std::string> _messages;  // per camera
    sockaddr_in _address{};
    std::vector<iovec> _data;
    std::vector<mmsghdr> _headers;              // grouped by slot
    std::vector<std::size_t> _slot_begin;       // each slot's first header, then the end
    std::vector<std::int64_t> _slot_offset_ns;  // each slot's sample 0 after the start
    SharedLateness _lateness;
};

// Seconds as the sender's options read them: "10", "2.5".
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The tracker's value faults, every kind at once, for the sender's cost with them.
const std::vector<std::string> value_fault_arguments{"--noise",         "angle=0.01,position=0.001",
                                                     "--walk",          "lens=0.001",
                                                     "--quantize",      "angle=0.001",
                                                     "--spike",         "1%,0.5",
                                                     "--relocalise",    "0.1%,0.05",
                                                     "--lost-tracking", "2%,0.5s",
                                                     "--lens-delay",    "1",
                                                     "--pose-delay",    "0.5"};

// Each value fault alone, as value_fault_arguments has it, by name; "all" for every one.
const std::vector<std::pair<std::string, std::vector<std::string>>>& value_fault_each() {
    static const auto each = [] {
        std::vector<std::pair<std::string, std::vector<std::string>>> kinds{
            {"all", value_fault_arguments}};
        for (std::size_t i = 0; i + 1 < value_fault_arguments.size(); i += 2) {
            kinds.push_back({value_fault_arguments[i].substr(2),
                             {value_fault_arguments[i], value_fault_arguments[i + 1]}});
        }
        return kinds;
    }();
    return each;
}

// What every sender run here sends: K FreeD cameras at 59.94, three channels moving, to
// 127.0.0.1:`port` for `seconds`.
std::vector<std::string> sender_arguments(std::size_t cameras, double seconds, std::uint16_t port) {
    return {"--format",   "freed",
            "--cameras",  std::to_string(cameras),
            "--rate",     "59.94",
            "--move",     "pan",
            "--move",     "tilt",
            "--move",     "x",
            "--to",       "127.0.0.1:" + std::to_string(port),
            "--duration", seconds_text(seconds),
            "--quiet"};
}

pid_t start_sender(const std::string& path, std::size_t cameras, double seconds, std::uint16_t port,
                   bool precise, const std::string& truth_path = {}, bool value_faults = false) {
    std::vector<std::string> arguments = sender_arguments(cameras, seconds, port);
    if (precise) {
        arguments.emplace_back("--precise");
    }
    if (!truth_path.empty()) {
        arguments.insert(arguments.end(), {"--truth", truth_path});
    }
    if (value_faults) {
        arguments.insert(arguments.end(), value_fault_arguments.begin(),
                         value_fault_arguments.end());
    }
    return measure::spawn(path, arguments);
}

// One child's run.
struct Run {
    double user_s = 0.0;
    double system_s = 0.0;
    double elapsed_s = 0.0;  // from the fork to its end
    std::uint64_t datagrams = 0;
    long long dropped = 0;  // by the sink's receive buffer, or by any other on the machine
    int status = 0;

    double cpu_s() const { return user_s + system_s; }
    double us_per_datagram() const {
        return datagrams ? cpu_s() * 1e6 / double(datagrams) : std::nan("");
    }
    double core_percent() const { return 100.0 * cpu_s() / elapsed_s; }
};

// Starts a child by `start(sink_port)` and measures it to its end.
template <typename Start>
Run measured(Start start) {
    loopback::CountingSink sink;
    Run run;
    const long long dropped_before = measure::udp_receive_buffer_errors();
    std::fflush(stdout);  // or a child would write what is buffered again
    const double started = core::monotonic_seconds();
    const pid_t pid = start(sink.port());
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    rusage usage{};
    while (::wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.elapsed_s = core::monotonic_seconds() - started;
    // Loopback hands a datagram over within the send call; the pause lets the sink's thread
    // read the last of them before it stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.datagrams = sink.finish();
    run.dropped = measure::udp_receive_buffer_errors() - dropped_before;
    run.user_s = measure::seconds_of(usage.ru_utime);
    run.system_s = measure::seconds_of(usage.ru_stime);
    return run;
}

void print_run_header() {
    std::printf("%5s %-8s %10s %12s %8s %8s %16s %12s %8s\n", "round", "run", "datagrams",
                "datagrams/s", "user s", "sys s", "CPU us/datagram", "% of a core", "dropped");
}

void print_run(int round, const char* name, const Run& run) {
    std::printf("%5d %-8s %10llu %12.1f %8.3f %8.3f %16.2f %12.2f %8lld%s\n", round, name,
                static_cast<unsigned long long>(run.datagrams),
                double(run.datagrams) / run.elapsed_s, run.user_s, run.system_s,
                run.us_per_datagram(), run.core_percent(), run.dropped,
                measure::exit_text(run.status).c_str());
}

double median(std::vector<double> values) { return measure::summarize(std::move(values)).median; }

void print_lateness(const char* name, const std::vector<double>& lateness_us) {
    const measure::Summary late = measure::summarize(lateness_us);
    std::printf("  %-44s median %8.1f  p99 %8.1f  max %8.1f  (%zu sends)\n", name, late.median,
                late.p99, late.max, late.count);
}

// The sender with one camera and --truth (and `precise`, --precise), for the lateness of its
// sends.
void sender_lateness(const std::string& sender, double seconds, bool precise) {
    char directory[] = "/tmp/bench_send_cost-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        std::printf("  sender: no directory for its --truth file: %s\n", std::strerror(errno));
        return;
    }
    const std::string truth = std::string(directory) + "/truth.csv";
    const Run run = measured(
        [&](std::uint16_t port) { return start_sender(sender, 1, seconds, port, precise, truth); });
    print_lateness(precise ? "sender --precise (a run of its own, with --truth), us:"
                           : "sender (a run of its own, with --truth), us:",
                   measure::truth_lateness_us(truth));
    std::printf("  that run's CPU with the truth file: %.2f us per datagram, %.2f%% of a core%s\n",
                run.us_per_datagram(), run.core_percent(), measure::exit_text(run.status).c_str());
    std::filesystem::remove_all(directory);
}

// What each round runs: the sender as it is, the sender with --precise, and the bare loop.
enum class Kind { sender, precise, bare };
constexpr std::array<Kind, 3> kinds{Kind::sender, Kind::precise, Kind::bare};

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::sender:
            return "sender";
        case Kind::precise:
            return "precise";
        case Kind::bare:
            return "bare";
    }
    return "";
}

// K cameras: the sender, the sender with --precise and the bare loop in turn, `rounds` times.
void compare(std::size_t cameras, double seconds, int rounds, const std::string& sender) {
    std::printf(
        "\n%zu camera%s at 59.94 (60000/1001), FreeD D1, %.0f s per run (load average %s)\n",
        cameras, cameras == 1 ? "" : "s", seconds, measure::load_average().c_str());
    print_run_header();
    BareLoop bare(cameras, seconds);
    std::map<Kind, std::vector<double>> us_per_datagram;
    std::map<Kind, std::vector<double>> core_percent;
    std::map<Kind, std::vector<double>> ratios;  // to the bare loop's, the sender's two
    std::vector<double> bare_lateness_us;
    for (int round = 1; round <= rounds; ++round) {
        std::map<Kind, Run> runs;
        // The one that runs later may find the machine warmer or busier; turning the order
        // round evens that out over the rounds.
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const Kind kind = kinds[(i + std::size_t(round - 1)) % kinds.size()];
            if (kind == Kind::bare) {
                runs[kind] = measured([&](std::uint16_t port) { return bare.start(port); });
                const std::vector<double> lateness = bare.lateness_us();
                bare_lateness_us.insert(bare_lateness_us.end(), lateness.begin(), lateness.end());
            } else {
                runs[kind] = measured([&](std::uint16_t port) {
                    return start_sender(sender, cameras, seconds, port, kind == Kind::precise);
                });
            }
            print_run(round, name_of(kind), runs[kind]);
        }
        for (const Kind kind : kinds) {
            us_per_datagram[kind].push_back(runs[kind].us_per_datagram());
            core_percent[kind].push_back(runs[kind].core_percent());
            if (kind != Kind::bare) {
                const double ratio =
                    runs[kind].us_per_datagram() / runs[Kind::bare].us_per_datagram();
                ratios[kind].push_back(ratio);
                std::printf("%5d %-8s %10s %12s %8s %8s %16.2f\n", round,
                            kind == Kind::sender ? "ratio" : "ratio -p", "", "", "", "", ratio);
            }
        }
    }
    std::printf(
        "medians over %d round%s: sender %.2f us per datagram (%.2f%% of a core), "
        "sender --precise %.2f us (%.2f%%), bare loop %.2f us (%.2f%%); sender/bare %.2f%s, "
        "precise/bare %.2f\n",
        rounds, rounds == 1 ? "" : "s", median(us_per_datagram[Kind::sender]),
        median(core_percent[Kind::sender]), median(us_per_datagram[Kind::precise]),
        median(core_percent[Kind::precise]), median(us_per_datagram[Kind::bare]),
        median(core_percent[Kind::bare]), median(ratios[Kind::sender]),
        cameras == 250 ? " (goal: at most 1.5)" : "", median(ratios[Kind::precise]));
    if (cameras == 1) {
        std::printf("Lateness with one camera, send time - due time:\n");
        print_lateness("bare loop (its CPU runs above), us:", bare_lateness_us);
        sender_lateness(sender, seconds, false);
        sender_lateness(sender, seconds, true);
    }
}

// The user + system seconds of the sender writing K cameras for `seconds` of its virtual clock
// to /dev/null (-w), with `extra` arguments: the engine's work alone, no socket and no waiting.
double written_cpu_seconds(const std::string& sender, std::size_t cameras, double seconds,
                           const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = sender_arguments(cameras, seconds, 47001);
    arguments.insert(arguments.end(), {"-w", "/dev/null"});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::fflush(stdout);
    const pid_t pid = measure::spawn(sender, arguments);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (status != 0) {
        std::printf("  -w run%s\n", measure::exit_text(status).c_str());
    }
    return measure::seconds_of(usage.ru_utime) + measure::seconds_of(usage.ru_stime);
}

// What each value fault alone, and all together, add to the engine's CPU per datagram: pairs of
// -w runs (without, with; in turn) of six times `seconds` on the virtual clock, which do the
// same work as a live run but the sockets and the waits, and so are not scattered by them;
// beside the live sender's CPU per datagram `live_us` from the same sitting. The least of each
// over the pairs: what else the machine runs only ever adds to a run's CPU.
void compare_each_value_fault(std::size_t cameras, double seconds, int rounds,
                              const std::string& sender, double live_us) {
    const double written_s = 6.0 * seconds;
    const double datagrams = double(cameras) * std::floor(written_s * rate.per_second());
    std::printf(
        "Each value fault on the virtual clock (-w /dev/null, %.0f s, about %.0f datagrams a run, "
        "load average %s),\nthe least of %d pair%s; added: with less without, per datagram, "
        "and as a share of the live sender's %.2f us above:\n",
        written_s, datagrams, measure::load_average().c_str(), rounds, rounds == 1 ? "" : "s",
        live_us);
    std::printf("%-16s %12s %12s %12s %10s\n", "fault", "without us", "with us", "added us",
                "of live");
    for (const auto& [name, arguments] : value_fault_each()) {
        std::vector<double> without_us;
        std::vector<double> with_us;
        for (int round = 1; round <= rounds; ++round) {
            double pair[2] = {0.0, 0.0};
            const bool faulted_first = round % 2 == 1;
            for (const bool faulted : {faulted_first, !faulted_first}) {
                pair[faulted ? 1 : 0] =
                    written_cpu_seconds(sender, cameras, written_s,
                                        faulted ? arguments : std::vector<std::string>{}) *
                    1e6 / datagrams;
            }
            without_us.push_back(pair[0]);
            with_us.push_back(pair[1]);
        }
        const double without = *std::min_element(without_us.begin(), without_us.end());
        const double with = *std::min_element(with_us.begin(), with_us.end());
        std::printf("%-16s %12.3f %12.3f %12.3f %9.1f%%\n", name.c_str(), without, with,
                    with - without, 100.0 * (with - without) / live_us);
    }
}

// K cameras: the sender without value faults and with every kind of them in turn, `rounds`
// times, for what the faults add per datagram.
void compare_value_faults(std::size_t cameras, double seconds, int rounds,
                          const std::string& sender) {
    std::printf(
        "\n%zu camera%s at 59.94 (60000/1001), FreeD D1, %.0f s per run, without and with "
        "value faults (load average %s)\n",
        cameras, cameras == 1 ? "" : "s", seconds, measure::load_average().c_str());
    print_run_header();
    std::vector<double> plain_us;
    std::vector<double> faulted_us;
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        std::map<bool, Run> runs;
        const bool faulted_first = round % 2 == 1;
        for (const bool faulted : {faulted_first, !faulted_first}) {
            runs[faulted] = measured([&](std::uint16_t port) {
                return start_sender(sender, cameras, seconds, port, false, {}, faulted);
            });
            print_run(round, faulted ? "faulted" : "sender", runs[faulted]);
        }
        const double ratio = runs[true].us_per_datagram() / runs[false].us_per_datagram();
        std::printf("%5d %-8s %10s %12s %8s %8s %16.3f\n", round, "ratio", "", "", "", "", ratio);
        plain_us.push_back(runs[false].us_per_datagram());
        faulted_us.push_back(runs[true].us_per_datagram());
        ratios.push_back(ratio);
    }
    std::printf(
        "medians over %d round%s: sender %.2f us per datagram, with value faults %.2f us, "
        "faulted/plain %.3f (goal: at most 1.10)\n",
        rounds, rounds == 1 ? "" : "s", median(plain_us), median(faulted_us), median(ratios));
    compare_each_value_fault(cameras, seconds, rounds, sender, median(plain_us));
}

// This machine's wake-up latency at one 59.94 Hz period: one cyclictest thread under the
// normal scheduler, as the sender's and the bare loop's threads run.
void wake_up_latency(double seconds) {
    measure::Cyclictest(seconds, long(core::sample_offset_ns(rate, 1) / 1000)).print();
}

}  // namespace

int run(int argc, char** argv) {
    const double seconds = measure::option(argc, argv, "--seconds", 10.0);
    const int rounds = std::max(1, int(measure::option(argc, argv, "--rounds", 3.0)));
    const std::string list = measure::text_option(argc, argv, "--cameras", "1,250");
    const std::string sender =
        measure::text_option(argc, argv, "--sender", "build/tracking-data-send");
    const std::optional<std::vector<std::size_t>> cameras = camera_counts(list);
    if (!cameras || !(seconds > 0.0)) {
        std::fprintf(stderr,
                     "usage: bench_send_cost [--seconds S] [--rounds N] [--cameras LIST] "
                     "[--sender PATH] [--value-faults]\n  LIST: camera counts from 1 to 255, such "
                     "as 1,250\n");
        return 2;
    }
    if (!measure::runnable("bench_send_cost", sender, "tracking-data-send", "--sender")) {
        return 2;
    }
    measure::print_header("bench_send_cost");
    std::printf(
        "%s against a bare loop of clock_nanosleep and sendmmsg, to 127.0.0.1; "
        "whole-process CPU (user + sys) of each\n",
        sender.c_str());
    if (measure::flag(argc, argv, "--value-faults")) {
        for (const std::size_t count : *cameras) {
            compare_value_faults(count, seconds, rounds, sender);
        }
        std::printf("\nload average at the end %s\n", measure::load_average().c_str());
        return 0;
    }
    wake_up_latency(seconds);
    for (const std::size_t count : *cameras) {
        compare(count, seconds, rounds, sender);
    }
    std::printf("\nload average at the end %s\n", measure::load_average().c_str());
    return 0;
}

int main(int argc, char** argv) { return measure::run_guarded("bench_send_cost", run, argc, argv); }
