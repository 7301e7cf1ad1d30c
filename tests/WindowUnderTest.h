#pragma once

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>

#include <cstddef>
#include <cstdint>

#include "core/TrackingFrame.h"
#include "gui/run.h"

// The program's window as the tests drive it: the same gui::Main the entry point builds, seen
// through the controls an operator has and the few figures the tests check. It is the one
// place in the tests that knows gui::Main's members, so that the controller can change inside
// without every test changing with it. Used on the GUI thread.
class WindowUnderTest {
public:
    WindowUnderTest(int& argc, char** argv) : _main(argc, argv) {}
    WindowUnderTest(const WindowUnderTest&) = delete;
    WindowUnderTest& operator=(const WindowUnderTest&) = delete;

    QMainWindow& window() { return *_main.window; }

    // A destination row's controls, by slot 0 to 7.
    QCheckBox* active_box(std::size_t slot) { return _main.send_data_cb.at(slot); }
    QLineEdit* address_field(std::size_t slot) { return _main.ip_le.at(slot); }
    QSpinBox* port_box(std::size_t slot) { return _main.port_sb.at(slot); }
    // Whether the slot has a running sender (one that could not be made leaves it empty).
    bool has_sender(std::size_t slot) const { return bool(_main.senders.at(slot)); }

    // A channel row's controls, by the channel's place in `core::channels`.
    QCheckBox* channel_box(std::size_t channel) { return _main.channel_cb.at(channel); }
    QLabel* value_label(std::size_t channel) { return _main.channel_l.at(channel); }
    QDoubleSpinBox* min_box(std::size_t channel) { return _main.channel_min_sb.at(channel); }
    QDoubleSpinBox* max_box(std::size_t channel) { return _main.channel_max_sb.at(channel); }

    // The limits the simulator reads, as the limit boxes set them.
    double lower_limit(std::size_t channel) const {
        return _main.limit_min.*core::channels.at(channel).field;
    }
    double upper_limit(std::size_t channel) const {
        return _main.limit_max.*core::channels.at(channel).field;
    }

    // The parameters message counter the senders share.
    std::uint64_t counter() const { return _main.frame.counter; }

    // Runs the event loop until the window closes, then shuts down; the exit code.
    int run() { return _main.main(); }

private:
    gui::Main _main;
};
