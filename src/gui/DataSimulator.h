#pragma once

#include <QObject>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include "core/TrackingFrame.h"
#include "core/Worker.h"

namespace gui {

// Carries the simulator's notification to Qt receivers; a receiver on the GUI thread gets
// one queued delivery per pass.
class DataSimulatorSignals : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void data_updated();
};

// Animates the live frame about a thousand times a second: every switched-on channel
// follows one shared sine wave (period 2*pi seconds) between its lower and upper limit,
// every switched-off channel is held at 0.0.
class DataSimulator {
public:
    static constexpr std::chrono::milliseconds loop_interval{1};

    DataSimulator(core::TrackingFrame& frame, core::TrackingFrame& limit_min,
                  core::TrackingFrame& limit_max);
    DataSimulator(const DataSimulator&) = delete;
    DataSimulator& operator=(const DataSimulator&) = delete;
    ~DataSimulator();

    // Ends the loop after the pass in progress and joins the thread; nothing is emitted
    // once it returns. Safe to call again.
    void stop();

    // `index` is the channel's position in `core::channels`.
    void set_channel_enabled(std::size_t index, bool enabled);

    void set_x_enabled(bool enabled) { set_channel_enabled(core::channel_index("x"), enabled); }
    void set_y_enabled(bool enabled) { set_channel_enabled(core::channel_index("y"), enabled); }
    void set_z_enabled(bool enabled) { set_channel_enabled(core::channel_index("z"), enabled); }
    void set_pan_enabled(bool enabled) { set_channel_enabled(core::channel_index("pan"), enabled); }
    void set_tilt_enabled(bool enabled) {
        set_channel_enabled(core::channel_index("tilt"), enabled);
    }
    void set_roll_enabled(bool enabled) {
        set_channel_enabled(core::channel_index("roll"), enabled);
    }
    void set_k1_enabled(bool enabled) { set_channel_enabled(core::channel_index("k1"), enabled); }
    void set_k2_enabled(bool enabled) { set_channel_enabled(core::channel_index("k2"), enabled); }
    void set_cx_enabled(bool enabled) { set_channel_enabled(core::channel_index("cx"), enabled); }
    void set_cy_enabled(bool enabled) { set_channel_enabled(core::channel_index("cy"), enabled); }
    void set_foclen_enabled(bool enabled) {
        set_channel_enabled(core::channel_index("foclen"), enabled);
    }
    void set_focdist_enabled(bool enabled) {
        set_channel_enabled(core::channel_index("focdist"), enabled);
    }
    void set_aperture_enabled(bool enabled) {
        set_channel_enabled(core::channel_index("aperture"), enabled);
    }

    const std::unique_ptr<DataSimulatorSignals> signals;

private:
    void _thread_func();
    void _update();

    core::TrackingFrame& _frame;
    core::TrackingFrame& _limit_min;
    core::TrackingFrame& _limit_max;
    std::array<std::atomic<bool>, core::channel_count> _enabled{};
    core::Worker _worker;  // last: its thread sees every member above initialised
};

}  // namespace gui
