// The stream engine's figures, every datagram to receivers on 127.0.0.1 that take the
// kernel's receive timestamps.
//
// Drift and precision: streams at 59.94, 23.976 and 29.97 from one engine, and beside them
// the window's sender::Sender at its 50 per second, for a number of minutes. It prints, per stream,
// the samples received in exactly that many minutes from the first (against the exact count
// the rate gives), the engine's send time minus due time, and the receiver-side intervals.
//
// Scale: 1, 10, 100 and 1000 streams at 60 per second from the one engine thread, each for a
// number of seconds: the engine thread's CPU per datagram and share of a core, and the 99th
// percentile of lateness. Formats: each encoder's cost per sample alone, then the same as
// the scale figures at 59.94 for 1000 cameras of text and FreeD and 200 of OpenTrackIO.
//
// Stops: how long stop() takes on a running engine.
//
//   bench_engine [--minutes M] [--scale-seconds S] [--no-drift] [--no-stops] [--no-scale]
//                [--no-formats]
#include <poll.h>
#include <sys/socket.h>

#include <dirent.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Measure.h"
#include "UdpReceiver.h"
#include "core/Rate.h"
#include "engine/Engine.h"
#include "sender/Sender.h"
#include "wire/freed/FreedStream.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/text/TextStream.h"

namespace {

// Sockets on 127.0.0.1 read by one thread, each datagram kept as its kernel receive time.
class TimestampReceivers {
public:
    // Everything the reading thread touches is set up before the thread starts on the last line,
    // so `_run()` finds the sockets and the per-socket vectors at their final size.
    explicit TimestampReceivers(std::size_t count, bool keep_times) : _keep_times(keep_times) {
        for (std::size_t i = 0; i < count; ++i) {
            _receivers.push_back(std::make_unique<UdpReceiver>());
            const int on = 1;
            ::setsockopt(_receivers.back()->fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            // 16 MiB per socket, to hold bursts while the one reading thread is busy with others;
            // Linux cuts the request down to net.core.rmem_max.
            int buffer = 16 << 20;
            ::setsockopt(_receivers.back()->fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        _times.resize(count);
        // Atomics can be neither copied nor moved, so the vector is built at its full size and
        // moved in whole; resize() would not compile here.
        _counts = std::vector<std::atomic<std::uint64_t>>(count);
        _thread = std::thread([this] { _run(); });
    }
    ~TimestampReceivers() { stop(); }

    std::uint16_t port(std::size_t i) const { return _receivers[i]->port(); }
    // Kernel receive times in seconds (CLOCK_REALTIME); read after the receivers stopped.
    const std::vector<double>& times(std::size_t i) const { return _times[i]; }
    // Atomic, so it may be read while the thread still counts, unlike times().
    std::uint64_t count(std::size_t i) const { return _counts[i]; }
    // May be called again, as the destructor does after an explicit stop: the second call finds
    // nothing to join. The join also puts the thread's last writes to `_times` before whatever the
    // caller reads next.
    void stop() {
        _running = false;
        if (_thread.joinable()) {
            _thread.join();
        }
    }

private:
    void _run() {
        std::vector<pollfd> ready;
        for (const auto& receiver : _receivers) {
            ready.push_back({receiver->fd(), POLLIN, 0});
        }
        char buffer[2048];
        // Room for one timespec control message, aligned as a cmsghdr because the CMSG macros read
        // the array through that type.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        while (_running) {
            // The 20 ms limit is for stop(): with no traffic, poll would otherwise not return and
            // `_running` would not be looked at again.
            if (::poll(ready.data(), ready.size(), 20) <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < ready.size(); ++i) {
                if (!(ready[i].revents & POLLIN)) {
                    continue;
                }
                // Empties this socket before going on to the next, so that a burst costs one poll
                // and not one per datagram.
                for (;;) {
                    iovec data{buffer, sizeof buffer};
                    msghdr message{};
                    message.msg_iov = &data;
                    message.msg_iovlen = 1;
                    message.msg_control = control;
                    // Set afresh for each datagram, since recvmsg overwrites it with the length of
                    // the control data it delivered.
                    message.msg_controllen = sizeof control;
                    // With MSG_DONTWAIT an empty socket gives an error instead of blocking, which
                    // is how the drain ends.
                    if (::recvmsg(ready[i].fd, &message, MSG_DONTWAIT) < 0) {
                        break;
                    }
                    // Parameters messages only: the intervals are the samples'.
                    if (buffer[6] != 'P') {
                        continue;
                    }
                    ++_counts[i];
                    if (!_keep_times) {
                        continue;
                    }
                    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                         header = CMSG_NXTHDR(&message, header)) {
                        if (header->cmsg_type == SCM_TIMESTAMPNS) {
                            timespec received{};
                            // Copied out, as CMSG_DATA does not promise an address aligned for a
                            // timespec.
                            std::memcpy(&received, CMSG_DATA(header), sizeof received);
                            // Near 1.8e9 seconds a double has steps of about 0.24 us, fine enough
                            // for the millisecond intervals taken from these times.
                            _times[i].push_back(double(received.tv_sec) +
                                                double(received.tv_nsec) * 1e-9);
                        }
                    }
                }
            }
        }
    }

    bool _keep_times;
    std::vector<std::unique_ptr<UdpReceiver>> _receivers;
    std::vector<std::vector<double>> _times;
    std::vector<std::atomic<std::uint64_t>> _counts;
    std::atomic<bool> _running{true};
    // Must be joined before the object goes, since destroying a joinable std::thread ends the
    // process; the destructor's stop() sees to it.
    std::thread _thread;
};

// Nanoseconds on a CPU of the named thread of this process (from its schedstat), or -1.
double thread_cpu_seconds(const char* name) {
    DIR* tasks = ::opendir("/proc/self/task");
    double seconds = -1.0;
    // If the directory could not be opened the condition is null at once, and the function returns
    // its initial -1.
    while (const dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string comm_name;
        std::getline(comm, comm_name);
        // The search goes on after a match, so of several threads with this name the one listed
        // last gives the figure; the benchmark runs one engine at a time.
        if (comm_name == name) {
            std::ifstream schedstat(task + "/schedstat");
            double on_cpu_ns = 0.0;
            // The first field of schedstat is the time spent on a CPU in nanoseconds, much finer
            // than the clock ticks of /proc/PID/stat.
            schedstat >> on_cpu_ns;
            seconds = on_cpu_ns / 1e9;
        }
    }
    if (tasks) {
        ::closedir(tasks);
    }
    return seconds;
}

// A text stream with every channel at 0.
engine::StreamSettings stream(core::Rate rate, std::uint16_t port) {
    engine::StreamSettings settings;
    // A new encoder for each call, so no two streams share encoder state; formats() replaces it
    // with the encoder of its row.
    settings.encoder = std::make_shared<wire::text::TextStream>();
    settings.timeline = engine::Timeline(rate);
    settings.destinations.push_back({net::HostPort::of({0x7f000001, port}), {}});
    return settings;
}

// Lateness of every datagram the engine sent, in microseconds, taken as it runs.
void take_lateness(engine::Engine& engine, std::vector<double>& lateness_us) {
    for (const engine::SentDatagram& sent : engine.take_sent()) {
        // Only samples count, matching the receivers, which also leave out other messages. A
        // sample due at 1,000,000 ns and sent at 1,012,500 ns gives 12.5 us.
        if (sent.meaning.kind == wire::Observation::Kind::sample) {
            lateness_us.push_back(double(sent.sent_ns - sent.due_ns) / 1e3);
        }
    }
}

void drift_and_precision(double minutes) {
    struct Named {
        const char* name;
        core::Rate rate;
    };
    const Named rates[] = {
        {"59.94", {60000, 1001}}, {"23.976", {24000, 1001}}, {"29.97", {30000, 1001}}};
    const double window = minutes * 60.0;
    std::printf("\nDrift and precision over %.1f minutes\n", minutes);
    // One receiver per rate and one more, whose index std::size(rates) belongs to the window's
    // Sender here and in the table below.
    TimestampReceivers receivers(std::size(rates) + 1, true);
    std::vector<engine::StreamSettings> streams;
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        streams.push_back(stream(rates[i].rate, receivers.port(i)));
    }
    core::TrackingFrame frame;
    std::vector<double> lateness_us;
    {
        engine::Engine engine(std::move(streams), true);
        sender::Sender window_sender(frame, "127.0.0.1", receivers.port(std::size(rates)));
        // Two seconds beyond the window, because the window is counted from each stream's first
        // received sample and not from this moment; without them the last samples could be missing
        // from the count.
        const double end = core::monotonic_seconds() + window + 2.0;
        while (core::monotonic_seconds() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            take_lateness(engine, lateness_us);
        }
        window_sender.stop();
        engine.stop();
        // Once more after the stop, for what was sent since the last round of the loop.
        take_lateness(engine, lateness_us);
    }
    // The receivers' thread must have ended before times() is read below, as it appends to those
    // vectors without a lock.
    receivers.stop();

    std::printf("%-22s %10s %12s %12s %12s %12s\n", "stream", "received", "exact", "interval p50",
                "p99 - nom.", "p1 - nom.");
    for (std::size_t i = 0; i <= std::size(rates); ++i) {
        const bool window_row = i == std::size(rates);
        const core::Rate rate = window_row ? core::Rate{50, 1} : rates[i].rate;
        const std::vector<double>& times = receivers.times(i);
        std::size_t in_window = 0;
        std::vector<double> intervals_ms;
        // The window is half open: at 50 per second over 10 minutes an ideal series has sample
        // 30000 at 600 s, which is left out, so samples 0 to 29999 give 30000. At 59.94 the exact
        // figure is 35964.04 and an ideal series gives 35965. With no samples front() is not
        // reached.
        for (std::size_t k = 0; k < times.size() && times[k] - times.front() < window; ++k) {
            ++in_window;
            if (k > 0) {
                intervals_ms.push_back((times[k] - times[k - 1]) * 1e3);
            }
        }
        const double nominal_ms = 1e3 / rate.per_second();
        std::sort(intervals_ms.begin(), intervals_ms.end());
        // The lowest hundredth by position in the sorted list: of 35964 intervals, the one at
        // index 359. With fewer than 100 it is the smallest.
        const double p1 = intervals_ms.empty() ? 0.0 : intervals_ms[intervals_ms.size() / 100];
        const measure::Summary summary = measure::summarize(intervals_ms);
        // p99 and p1 are shown as distances from the nominal interval, 16.683 ms at 59.94, so
        // jitter reads as a plus and a minus around zero at every rate.
        std::printf("%-22s %10zu %12.2f %12.3f %+12.3f %+12.3f\n",
                    window_row ? "window Sender, 50" : rates[i].name, in_window,
                    window * rate.per_second(), summary.median, summary.p99 - nominal_ms,
                    p1 - nominal_ms);
    }
    const measure::Summary late = measure::summarize(lateness_us);
    std::printf("engine send time - due time, us: median %.1f  p99 %.1f  max %.1f  (%zu samples)\n",
                late.median, late.p99, late.max, late.count);
}

// What one engine run of `streams` gave: datagrams per second, engine CPU, lateness.
struct RunFigures {
    double datagrams_per_second;
    double cpu_us_per_datagram;
    // Of one core, so 100 means the engine's thread was busy the whole time.
    double cpu_percent;
    measure::Summary lateness_us;
};

RunFigures run_streams(std::vector<engine::StreamSettings> streams, double seconds) {
    // Taken before `streams` is moved into the engine, which leaves the vector without its
    // contents.
    const std::size_t count = streams.size();
    std::vector<double> lateness_us;
    engine::Engine engine(std::move(streams), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start
    // Takes the records of the first half second only to discard them, so the lateness figures
    // start with the measured span.
    take_lateness(engine, lateness_us);
    lateness_us.clear();
    const auto sent_now = [&] {
        std::uint64_t sent = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Destination 0 is the only one that stream() gives a stream.
            sent += engine.counts(i, 0).sent;
        }
        return sent;
    };
    // CPU time, datagram count and clock are read in this order here and again after the loop, so
    // the three differences cover nearly the same span.
    const double cpu_start = thread_cpu_seconds(engine::Engine::thread_name);
    const std::uint64_t sent_start = sent_now();
    const double start = core::monotonic_seconds();
    while (core::monotonic_seconds() < start + seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        take_lateness(engine, lateness_us);
    }
    // Read before engine.stop(): the figure comes from the thread's entry under /proc/self/task,
    // which disappears when the thread ends.
    const double cpu = thread_cpu_seconds(engine::Engine::thread_name) - cpu_start;
    const double elapsed = core::monotonic_seconds() - start;
    const std::uint64_t sent = sent_now() - sent_start;
    engine.stop();
    // For example, 600,000 datagrams in 10 s for 1.2 s of CPU give 60,000 per second, 2.0 us per
    // datagram and 12 % of a core.
    return {double(sent) / elapsed, cpu * 1e6 / double(sent), 100.0 * cpu / elapsed,
            measure::summarize(lateness_us)};
}

void print_figures(const char* name, std::size_t count, const RunFigures& figures) {
    std::printf("%12s %8zu %12.0f %14.2f %12.2f %12.1f %12.1f\n", name, count,
                figures.datagrams_per_second, figures.cpu_us_per_datagram, figures.cpu_percent,
                figures.lateness_us.p99, figures.lateness_us.max);
}

void print_figures_header() {
    std::printf("%12s %8s %12s %14s %12s %12s %12s\n", "format", "streams", "datagrams/s",
                "CPU us/datagram", "engine CPU %", "late p99 us", "late max us");
}

void scale(double seconds) {
    std::printf("\nScale: streams at 60 per second from one engine thread, %.0f s each\n", seconds);
    print_figures_header();
    for (const std::size_t count : {1, 10, 100, 1000}) {
        // At most 10 sockets, shared in turn: with 1000 streams each takes the datagrams of 100.
        // The receivers only have to take the traffic, as the figures come from the engine.
        const std::size_t receiver_count = std::min<std::size_t>(count, 10);
        TimestampReceivers receivers(receiver_count, false);
        std::vector<engine::StreamSettings> streams;
        for (std::size_t i = 0; i < count; ++i) {
            streams.push_back(stream(core::Rate{60, 1}, receivers.port(i % receiver_count)));
        }
        print_figures("text", count, run_streams(std::move(streams), seconds));
    }
}

// Each format's encoder for camera `i` of a run.
struct FormatRow {
    // Not owned: the text must outlive the row, which holds for literals and for the names kept in
    // field_set_rows().
    const char* name;
    // Used by formats() alone; encode_cost() runs a single encoder per row.
    std::size_t cameras;
    std::function<std::shared_ptr<wire::StreamEncoder>(std::size_t camera)> encoder;
};

std::shared_ptr<wire::StreamEncoder> opentrackio_stream(
    wire::opentrackio::Encoding encoding, std::size_t camera,
    wire::opentrackio::FieldSet fields = wire::opentrackio::FieldSet::recommended) {
    wire::opentrackio::SourceSettings settings;
    settings.encoding = encoding;
    settings.fields = fields;
    settings.rate = core::Rate{60000, 1001};
    // Keeps the number between 1 and highest_source_number: camera 0 gets 1, and the camera whose
    // index equals the highest starts again at 1.
    settings.source_number = std::uint32_t(camera % wire::opentrackio::highest_source_number) + 1;
    // Differs from camera to camera but is the same in every run, so runs can be compared.
    settings.seed = camera;
    return std::make_shared<wire::opentrackio::OpenTrackIoStream>(settings);
}

const FormatRow format_rows[] = {
    {"text", 1000, [](std::size_t) { return std::make_shared<wire::text::TextStream>(); }},
    {"freed", 1000,
     [](std::size_t camera) {
         // The camera number is cut to 8 bits, so of the 1000 cameras number 256 has the same one
         // as camera 0; each still has an encoder of its own.
         return std::make_shared<wire::freed::FreedStream>(
             std::uint8_t(camera), wire::freed::mapping_of(wire::freed::default_profile), false);
     }},
    {"otio json", 200,
     [](std::size_t camera) {
         return opentrackio_stream(wire::opentrackio::Encoding::json, camera);
     }},
    {"otio cbor", 200,
     [](std::size_t camera) {
         return opentrackio_stream(wire::opentrackio::Encoding::cbor, camera);
     }},
};

// OpenTrackIO with the sets of fields other than the recommended, for the encoding cost.
std::vector<FormatRow> field_set_rows() {
    std::vector<FormatRow> rows;
    for (const auto encoding :
         {wire::opentrackio::Encoding::json, wire::opentrackio::Encoding::cbor}) {
        for (const auto fields :
             {wire::opentrackio::FieldSet::all, wire::opentrackio::FieldSet::minimal,
              wire::opentrackio::FieldSet::random}) {
            // A deque leaves its elements in place when it grows. In a vector, growth would move
            // the strings, and short ones may hold their characters inside the object, so earlier
            // c_str() pointers would dangle.
            static std::deque<std::string> names;  // stable: the rows point into it for the run
            names.push_back("otio " + std::string(wire::opentrackio::encoding_name(encoding)) +
                            " " + std::string(wire::opentrackio::field_set_name(fields)));
            // Captured by value, since the encoder is made long after these loop variables are
            // gone.
            rows.push_back({names.back().c_str(), 1, [encoding, fields](std::size_t camera) {
                                return opentrackio_stream(encoding, camera, fields);
                            }});
        }
    }
    return rows;
}

// What one sample costs each format's encoder alone, every channel moving: no socket.
void encode_cost() {
    constexpr int samples = 20000;
    std::printf("\nEncoding alone, %d samples each, every channel moving\n", samples);
    std::printf("%18s %14s %14s\n", "format", "us/sample", "bytes/sample");
    std::vector<FormatRow> rows(std::begin(format_rows), std::end(format_rows));
    for (FormatRow& row : field_set_rows()) {
        rows.push_back(std::move(row));
    }
    for (const FormatRow& row : rows) {
        // One encoder takes all the samples in order, as in a stream, so whatever it carries from
        // one sample to the next is part of the cost.
        const std::shared_ptr<wire::StreamEncoder> encoder = row.encoder(0);
        std::size_t bytes = 0;
        const double start = core::monotonic_seconds();
        for (int n = 0; n < samples; ++n) {
            wire::SampleInput input;
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                // Stays between 1 and 101, with each channel at its own phase, so the values
                // change from sample to sample and never reach zero.
                input.values[c] = std::sin(n * 0.01 + double(c)) * 50.0 + 51.0;
            }
            input.index = std::uint64_t(n);
            // 16,683,333 ns is 1001/60000 s, the interval at 59.94 per second, rounded down to
            // whole nanoseconds.
            input.due_realtime_ns = 1'765'868'400'000'000'000 + std::int64_t(n) * 16'683'333;
            // The bytes alone, as a run that keeps no record makes them.
            for (const std::string& datagram :
                 encoder->sample(input, wire::Meaning::skip).datagrams) {
                bytes += datagram.size();
            }
        }
        const double elapsed = core::monotonic_seconds() - start;
        std::printf("%18s %14.2f %14.0f\n", row.name, elapsed * 1e6 / samples,
                    double(bytes) / samples);
    }
}

void formats(double seconds) {
    const auto& rows = format_rows;
    std::printf("\nFormats: cameras at 59.94 per second from one engine thread, %.0f s each\n",
                seconds);
    print_figures_header();
    for (const FormatRow& row : rows) {
        TimestampReceivers receivers(10, false);
        std::vector<engine::StreamSettings> streams;
        for (std::size_t i = 0; i < row.cameras; ++i) {
            engine::StreamSettings settings =
                stream(core::Rate{60000, 1001}, receivers.port(i % 10));
            // Replaces the text encoder that stream() put in; rate and destination stay.
            settings.encoder = row.encoder(i);
            streams.push_back(std::move(settings));
        }
        // run_streams() has stopped and destroyed its engine when it returns, so the receivers of
        // this row outlive everything that sends to them.
        print_figures(row.name, row.cameras, run_streams(std::move(streams), seconds));
    }
}

// How long stop() takes on a running engine, at a random moment between two samples.
void stops(int count) {
    std::printf("\nstop() of a running engine (one stream at 60 per second), %d stops\n", count);
    TimestampReceivers receivers(1, false);
    // A fixed seed, so every run stops its engines after the same series of waits.
    std::mt19937 random(20261216);
    // The range is 17 ms wide, a little more than the 16.67 ms between samples at 60 per second,
    // so a stop can fall at any point of the interval.
    std::uniform_int_distribution<int> wait_us(20'000, 37'000);
    std::vector<double> stop_ms;
    for (int i = 0; i < count; ++i) {
        // A new engine for each round, so every stop meets one that is running; its construction
        // and destruction lie outside the timed part.
        engine::Engine engine({stream(core::Rate{60, 1}, receivers.port(0))});
        std::this_thread::sleep_for(std::chrono::microseconds(wait_us(random)));
        const double before = core::monotonic_seconds();
        engine.stop();
        stop_ms.push_back((core::monotonic_seconds() - before) * 1e3);
    }
    // Of 200 stops, p99 is the 198th in order, so the two slowest show only in the maximum.
    const measure::Summary summary = measure::summarize(stop_ms);
    std::printf("stop ms: median %.3f  p99 %.3f  max %.3f  over 1 ms: %zu\n", summary.median,
                summary.p99, summary.max, measure::count_over(stop_ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    measure::print_header("bench_engine");
    // Each section can be left out by its own flag. The drift run comes first and takes by far the
    // longest by default: 10 minutes and 2 seconds.
    if (!measure::flag(argc, argv, "--no-drift")) {
        drift_and_precision(measure::option(argc, argv, "--minutes", 10.0));
    }
    if (!measure::flag(argc, argv, "--no-stops")) {
        stops(200);
    }
    if (!measure::flag(argc, argv, "--no-scale")) {
        scale(measure::option(argc, argv, "--scale-seconds", 10.0));
    }
    // Leaves out both the encoding costs and the engine runs per format; the latter take their
    // length from --scale-seconds too.
    if (!measure::flag(argc, argv, "--no-formats")) {
        encode_cost();
        formats(measure::option(argc, argv, "--scale-seconds", 10.0));
    }
    // To set beside the load in the header: a clear rise beyond what the benchmark itself causes
    // means other work shared the CPUs.
    std::printf("\nload average at the end %s\n", measure::load_average().c_str());
    return 0;
}
