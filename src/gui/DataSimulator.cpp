/*
 * Runs a worker thread that in each pass writes the channels of the shared frame and then emits
 * data_updated. The limits are read anew every time, so a changed limit shows in the next pass.
 * The channel switches are atomics, so another thread can flip them while the loop runs.
 */
#include "gui/DataSimulator.h"

#include <cmath>

#include "core/Clock.h"

namespace gui {

DataSimulator::DataSimulator(core::TrackingFrame& frame, core::TrackingFrame& limit_min,
                             core::TrackingFrame& limit_max)
    : signals(std::make_unique<DataSimulatorSignals>()),
      _frame(frame),
      _limit_min(limit_min),
      _limit_max(limit_max) {
    _worker.start([this] { _thread_func(); });
}

DataSimulator::~DataSimulator() { stop(); }

void DataSimulator::stop() { _worker.stop(); }

void DataSimulator::set_channel_enabled(std::size_t index, bool enabled) {
    _enabled.at(index) = enabled;
}

void DataSimulator::_thread_func() {
    while (_worker.keep_running()) {
        _update();
        Q_EMIT signals->data_updated();
        _worker.pause(loop_interval);
    }
}

void DataSimulator::_update() {
    // Maps the sine from [-1, 1] to [0, 1]: with limits -10 and 30, a sine of 0 gives 0.5 and the
    // value 10.
    const double wave = 0.5 + 0.5 * std::sin(core::monotonic_seconds());
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        const core::ChannelField field = core::channels[i].field;
        double value = 0.0;
        if (_enabled[i]) {
            const double lo = _limit_min.*field;
            const double hi = _limit_max.*field;
            value = lo + wave * (hi - lo);
        }
        _frame.*field = value;
    }
}

}  // namespace gui
