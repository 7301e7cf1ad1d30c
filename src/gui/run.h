#pragma once

#include <QMetaObject>

#include <array>
#include <memory>

#include "core/TrackingFrame.h"
#include "gui/DataSimulator.h"
#include "sender/Sender.h"

class QApplication;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QSpinBox;
class Ui_MainWindow;

namespace gui {

// The application controller: builds the window, keeps one sender per destination row and
// the simulator with its limits, and wires the widgets to them.
class Main {
public:
    static constexpr std::size_t slot_count = 8;

    Main(int& argc, char** argv);
    Main(const Main&) = delete;
    Main& operator=(const Main&) = delete;
    ~Main();

    // Runs the event loop until the window closes, stops the senders in slot order and then
    // the simulator, and returns the event loop's exit code.
    int main();

    std::unique_ptr<QApplication> app;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<Ui_MainWindow> ui;

    std::array<QCheckBox*, slot_count> send_data_cb{};
    std::array<QLineEdit*, slot_count> ip_le{};
    std::array<QSpinBox*, slot_count> port_sb{};

    // The channel widgets, in channel order.
    std::array<QCheckBox*, core::channel_count> channel_cb{};
    std::array<QLabel*, core::channel_count> channel_l{};
    std::array<QDoubleSpinBox*, core::channel_count> channel_min_sb{};
    std::array<QDoubleSpinBox*, core::channel_count> channel_max_sb{};

    core::TrackingFrame frame;
    core::TrackingFrame limit_min;
    core::TrackingFrame limit_max;
    std::unique_ptr<DataSimulator> simulator;
    std::array<std::unique_ptr<sender::Sender>, slot_count> senders;

private:
    void _find_widgets();
    void _init_test_data();
    void _update_min_max_widgets();
    void _connect_signals();
    void _on_ip_or_port_changed();
    void _on_limit_changed();
    void _on_data_changed();

    std::array<QMetaObject::Connection, slot_count> _enable_connections;
};

}  // namespace gui
