#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace core {

// A thread that runs one loop until asked to stop. The loop pauses between cycles with
// `pause()`, which `stop()` cuts short, so stopping never waits out a pause.
class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { stop(); }

    // Runs `loop` on a new thread. `loop` checks `keep_running()` each cycle.
    void start(std::function<void()> loop);

    bool keep_running() const { return _keep_running.load(std::memory_order_acquire); }

    // Waits `duration` or until `stop()` is called, whichever comes first.
    void pause(std::chrono::nanoseconds duration);

    // Ends the loop after its current cycle and joins the thread. Safe to call again.
    void stop();

private:
    std::atomic<bool> _keep_running{true};
    std::mutex _wake_mutex;  // only pairs with _wake; guards no data
    std::condition_variable _wake;
    std::thread _thread;
};

}  // namespace core
