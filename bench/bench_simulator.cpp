// The simulator's figures with all thirteen channels on: passes per second, the deliveries
// a receiver on the main thread gets through its event loop, the simulator thread's CPU
// (beside what its 1 ms cycle costs with nothing in it), and how fast stop() returns.
//
//   bench_simulator [--seconds S] [--stops N]
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "Measure.h"
#include "core/Worker.h"
#include "gui/DataSimulator.h"

using namespace std::chrono_literals;

namespace {

void switch_all_on(gui::DataSimulator& simulator) {
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        simulator.set_channel_enabled(i, true);
    }
}

// Counts one signal in two ways, by a direct handler on the simulator thread and by a queued one
// on this thread, then divides the growth of both counters by the measured time. Deliveries below
// passes mean that the event loop did not keep up in that time.
void pass_figures(QCoreApplication& app, double seconds) {
    core::TrackingFrame frame;
    core::TrackingFrame limit_min;
    core::TrackingFrame limit_max;
    core::set_default_limits(limit_min, limit_max);
    gui::DataSimulator simulator(frame, limit_min, limit_max);
    switch_all_on(simulator);

    // Runs on the simulator thread after every pass, like any direct connection would.
    std::atomic<long> passes{0};
    // Guards simulator_clock, which is not atomic: the release store after writing it and the
    // acquire load in the waiting loop make the handle visible to this thread before it is used.
    std::atomic<bool> clock_known{false};
    clockid_t simulator_clock{};
    // No context object is given, so Qt calls the lambda in the emitting thread. With one living
    // on the main thread, the clock taken here would be the main thread's.
    QObject::connect(simulator.signals.get(), &gui::DataSimulatorSignals::data_updated, [&] {
        if (!clock_known.load(std::memory_order_acquire)) {
            simulator_clock = measure::this_thread_cpu_clock();
            clock_known.store(true, std::memory_order_release);
        }
        passes.fetch_add(1, std::memory_order_relaxed);
    });
    // Queued to this thread, one delivery per pass, as the window receives them.
    QObject receiver;
    // Needs no atomic: the lambda that raises it runs in this thread's event loop, and this thread
    // is also the one that reads it.
    long deliveries = 0;
    QObject::connect(simulator.signals.get(), &gui::DataSimulatorSignals::data_updated, &receiver,
                     [&] { ++deliveries; });

    // Blocks until a pass has emitted the signal; before that there is no thread clock to read.
    while (!clock_known.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(1ms);
    }
    // Delivers what was queued during the wait, so that this backlog does not count as deliveries
    // of the measured time.
    app.processEvents();
    const long passes_start = passes;
    const long deliveries_start = deliveries;
    const double wall_start = core::monotonic_seconds();
    const double thread_start = measure::clock_seconds(simulator_clock);
    const double process_start = measure::process_cpu_seconds();
    // The conversion drops fractions of a millisecond: 2.5 s becomes 2500 ms. The figures divide
    // by the measured wall time, so a late quit does not distort them.
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &app, &QCoreApplication::quit);
    app.exec();
    const double wall = core::monotonic_seconds() - wall_start;
    const double thread_cpu = measure::clock_seconds(simulator_clock) - thread_start;
    const double process_cpu = measure::process_cpu_seconds() - process_start;
    const long pass_count = passes - passes_start;
    const long delivery_count = deliveries - deliveries_start;
    // Comes after the clock readings, because a thread's CPU clock cannot be read once the thread
    // has ended.
    simulator.stop();

    std::printf(
        "all thirteen channels on, over %.1f s: %.1f passes/s, %.1f deliveries/s on the"
        " main thread\n",
        wall, double(pass_count) / wall, double(delivery_count) / wall);
    // For example, 0.5 s of CPU in 10 s of wall time with 10000 passes prints 5.00% and 50.00 us
    // per pass.
    std::printf(
        "simulator thread: %.2f%% of one core (%.2f us per pass); whole process with"
        " the receiving event loop: %.2f%% of one core\n",
        100.0 * thread_cpu / wall, 1e6 * thread_cpu / double(pass_count),
        100.0 * process_cpu / wall);
}

// The same 1 ms cycle with no pass and no emission: what waking a thread a thousand times
// a second costs on this machine, the floor under the simulator's own figure.
void pause_figures(double seconds) {
    core::Worker worker;
    std::atomic<long> cycles{0};
    std::atomic<bool> clock_known{false};
    clockid_t worker_clock{};
    // The clock handle must be taken inside the worker's function, as it belongs to the calling
    // thread.
    worker.start([&] {
        worker_clock = measure::this_thread_cpu_clock();
        clock_known.store(true, std::memory_order_release);
        while (worker.keep_running()) {
            cycles.fetch_add(1, std::memory_order_relaxed);
            // Shares the simulator's own interval, so the two CPU figures stay comparable if it
            // changes.
            worker.pause(gui::DataSimulator::loop_interval);
        }
    });
    while (!clock_known.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(1ms);
    }
    const long cycles_start = cycles;
    const double wall_start = core::monotonic_seconds();
    const double cpu_start = measure::clock_seconds(worker_clock);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = core::monotonic_seconds() - wall_start;
    const double cpu = measure::clock_seconds(worker_clock) - cpu_start;
    const long cycle_count = cycles - cycles_start;
    // The function refers to locals declared after worker, which are destroyed before it, so the
    // loop has to be stopped here.
    worker.stop();
    std::printf(
        "the 1 ms pause alone (no pass, no emission): %.1f wake-ups/s, %.2f%% of one core"
        " (%.2f us per wake-up)\n",
        double(cycle_count) / wall, 100.0 * cpu / wall, 1e6 * cpu / double(cycle_count));
}

// Each round builds a new simulator and times its stop() alone, leaving construction and
// destruction out. The fixed seed repeats the same pauses of 2 to 25 ms on every run.
void stop_figures(int stops) {
    core::TrackingFrame frame;
    core::TrackingFrame limit_min;
    core::TrackingFrame limit_max;
    core::set_default_limits(limit_min, limit_max);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause_us(2000, 25000);
    std::vector<double> milliseconds;
    for (int i = 0; i < stops; ++i) {
        gui::DataSimulator simulator(frame, limit_min, limit_max);
        switch_all_on(simulator);
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        const double start = core::monotonic_seconds();
        simulator.stop();
        milliseconds.push_back((core::monotonic_seconds() - start) * 1e3);
    }
    const auto summary = measure::summarize(milliseconds);
    std::printf(
        "stop() of the simulator: median %.3f ms, 99th percentile %.3f ms, max %.3f ms over %zu "
        "stops, %zu over 1 ms (goal: < 1 ms)\n",
        summary.median, summary.p99, summary.max, summary.count,
        measure::count_over(milliseconds, 1.0));
}

}  // namespace

// The application object has to exist before pass_figures runs its event loop. The value of
// --seconds applies to the passes and to the bare pause separately, so 10 means about 20 s for
// both.
int main(int argc, char** argv) {
    measure::print_header("bench_simulator");
    QCoreApplication app(argc, argv);
    const double seconds = measure::option(argc, argv, "--seconds", 10);
    pass_figures(app, seconds);
    pause_figures(seconds);
    stop_figures(int(measure::option(argc, argv, "--stops", 200)));
    std::printf("load average at the end: %s\n", measure::load_average().c_str());
    return 0;
}
