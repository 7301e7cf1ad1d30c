#include "core/Worker.h"

#include <utility>

namespace core {

void Worker::start(std::function<void()> loop) { _thread = std::thread(std::move(loop)); }

void Worker::pause(std::chrono::nanoseconds duration) {
    std::unique_lock lock(_wake_mutex);
    _wake.wait_for(lock, duration, [this] { return !keep_running(); });
}

void Worker::stop() {
    {
        // Clearing the flag under the mutex means a pause about to start cannot miss it.
        std::lock_guard lock(_wake_mutex);
        _keep_running.store(false, std::memory_order_release);
    }
    _wake.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

}  // namespace core
