// The senders' figures: the rebuild of all eight that every address or port keystroke
// causes, how fast one sender stops, the CPU eight running senders take, and the rate of
// parameters messages a row receives. Every sender sends to a receiver on 127.0.0.1.
//
//   bench_sender [--rebuilds N] [--cpu-seconds S] [--rate-seconds S]
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Measure.h"
#include "UdpReceiver.h"
#include "sender/Sender.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t row_count = 8;

using Receivers = std::vector<std::unique_ptr<UdpReceiver>>;
using Senders = std::array<std::unique_ptr<sender::Sender>, row_count>;

Receivers make_receivers(std::size_t count) {
    Receivers receivers;
    for (std::size_t row = 0; row < count; ++row) {
        receivers.push_back(std::make_unique<UdpReceiver>());
    }
    return receivers;
}

void drain(Receivers& receivers) {
    for (auto& receiver : receivers) {
        receiver->drain();
    }
}

// What one row received: messages by kind, and how the parameters messages' counter moved.
struct RowCount {
    std::size_t params = 0;
    std::size_t constants = 0;
    std::size_t gaps = 0;          // steps of more than one: counter values never received
    std::size_t out_of_order = 0;  // steps of zero or backwards
    std::optional<std::uint64_t> last_counter;

    void take(const std::string& datagram) {
        if (is_message(datagram, "CA")) {
            ++constants;
            return;
        }
        ++params;
        const std::uint64_t counter = std::stoull(message_items(datagram).back());
        if (last_counter) {
            if (counter <= *last_counter) {
                ++out_of_order;
            } else {
                gaps += counter - *last_counter - 1;
            }
        }
        last_counter = counter;
    }
};

struct RowCounts {
    std::vector<RowCount> rows;
    double seconds = 0.0;
};

// Counts what each receiver gets during `seconds`, reading every 20 ms so that no socket
// buffer overflows, after half a second for the senders to settle.
RowCounts count_rows(Receivers& receivers, double seconds) {
    std::this_thread::sleep_for(500ms);
    drain(receivers);
    RowCounts counts;
    counts.rows.resize(receivers.size());
    const double start = core::monotonic_seconds();
    double now = start;
    auto sweep = [&] {
        for (std::size_t row = 0; row < receivers.size(); ++row) {
            while (auto datagram = receivers[row]->receive(0ms)) {
                counts.rows[row].take(datagram->bytes);
            }
        }
    };
    while (now < start + seconds) {
        std::this_thread::sleep_for(20ms);
        sweep();
        now = core::monotonic_seconds();
    }
    counts.seconds = now - start;
    sweep();
    return counts;
}

// What gui::Main does on every keystroke in an address or port: stop and replace all eight.
void rebuild(Senders& senders, core::TrackingFrame& frame, const Receivers& receivers) {
    for (std::size_t row = 0; row < row_count; ++row) {
        if (senders[row]) {
            senders[row]->stop();
            senders[row].reset();
        }
        senders[row] = std::make_unique<sender::Sender>(frame, "127.0.0.1", receivers[row]->port());
        senders[row]->set_enabled(row == 0);
    }
}

void rebuild_figures(int rebuilds) {
    core::TrackingFrame frame;
    Receivers receivers = make_receivers(row_count);
    Senders senders;
    rebuild(senders, frame, receivers);
    std::vector<double> milliseconds;
    for (int i = 0; i < rebuilds; ++i) {
        // The pause between keystrokes: the senders are in their schedule when it comes.
        std::this_thread::sleep_for(20ms);
        drain(receivers);
        const double start = core::monotonic_seconds();
        rebuild(senders, frame, receivers);
        milliseconds.push_back((core::monotonic_seconds() - start) * 1e3);
    }
    const auto summary = measure::summarize(milliseconds);
    std::printf(
        "rebuild of eight senders: median %.3f ms, 99th percentile %.3f ms, max %.3f ms over %zu "
        "rebuilds"
        " (goal: median < 2 ms, max < 10 ms)\n",
        summary.median, summary.p99, summary.max, summary.count);
}

void stop_figures(int stops) {
    core::TrackingFrame frame;
    UdpReceiver receiver;
    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause_us(2000, 25000);
    std::vector<double> milliseconds;
    for (int i = 0; i < stops; ++i) {
        sender::Sender sender(frame, "127.0.0.1", receiver.port());
        // A random moment in the 10 ms cycle: in the pause, or sending.
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        const double start = core::monotonic_seconds();
        sender.stop();
        milliseconds.push_back((core::monotonic_seconds() - start) * 1e3);
        receiver.drain();
    }
    const auto summary = measure::summarize(milliseconds);
    std::printf(
        "stop() of one sender: median %.3f ms, 99th percentile %.3f ms, max %.3f ms over %zu stops,"
        " %zu over 1 ms (goal: < 1 ms)\n",
        summary.median, summary.p99, summary.max, summary.count,
        measure::count_over(milliseconds, 1.0));
}

void cpu_figures(double seconds) {
    core::TrackingFrame frame;
    Receivers receivers = make_receivers(row_count);
    Senders senders;
    rebuild(senders, frame, receivers);
    for (auto& sender : senders) {
        sender->set_enabled(true);
    }
    std::this_thread::sleep_for(500ms);
    drain(receivers);
    // This thread reads the receivers; its own CPU is taken off the process's.
    const double wall_start = core::monotonic_seconds();
    const double process_start = measure::process_cpu_seconds();
    const double reader_start = measure::thread_cpu_seconds();
    while (core::monotonic_seconds() < wall_start + seconds) {
        std::this_thread::sleep_for(100ms);
        drain(receivers);
    }
    const double wall = core::monotonic_seconds() - wall_start;
    const double senders_cpu = (measure::process_cpu_seconds() - process_start) -
                               (measure::thread_cpu_seconds() - reader_start);
    std::printf("eight running senders, all rows active: %.2f%% of one core over %.1f s\n",
                100.0 * senders_cpu / wall, wall);
}

void rate_figures(double seconds) {
    {
        core::TrackingFrame frame;
        Receivers receivers = make_receivers(1);
        sender::Sender sender(frame, "127.0.0.1", receivers[0]->port());
        const RowCounts counts = count_rows(receivers, seconds);
        const RowCount& row = counts.rows[0];
        std::printf(
            "one active row over %.1f s: %.3f parameters messages/s (goal: 50.0 +/- 0.5),"
            " %.3f constants messages/s, counter gaps %zu, out of order %zu"
            " (goal: none)\n",
            counts.seconds, double(row.params) / counts.seconds,
            double(row.constants) / counts.seconds, row.gaps, row.out_of_order);
    }
    {
        core::TrackingFrame frame;
        Receivers receivers = make_receivers(row_count);
        Senders senders;
        rebuild(senders, frame, receivers);
        for (auto& sender : senders) {
            sender->set_enabled(true);
        }
        const RowCounts counts = count_rows(receivers, seconds);
        double lowest = 1e9;
        double highest = 0.0;
        for (const RowCount& row : counts.rows) {
            const double rate = double(row.params) / counts.seconds;
            lowest = std::min(lowest, rate);
            highest = std::max(highest, rate);
        }
        std::printf(
            "eight active rows over %.1f s: %.3f to %.3f parameters messages/s per row"
            " (goal: 50.0 +/- 0.5)\n",
            counts.seconds, lowest, highest);
    }
}

// A receiver that finds no socket or port throws; run_guarded says so in one line.
int run(int argc, char** argv) {
    measure::print_header("bench_sender");
    rebuild_figures(int(measure::option(argc, argv, "--rebuilds", 300)));
    stop_figures(200);
    cpu_figures(measure::option(argc, argv, "--cpu-seconds", 10));
    rate_figures(measure::option(argc, argv, "--rate-seconds", 10));
    std::printf("load average at the end: %s\n", measure::load_average().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return measure::run_guarded("bench_sender", run, argc, argv); }
