/*
 * Connects the window to the simulator and the senders. The simulator's thread writes the frame,
 * and its signal brings the GUI thread to copy the frame into the labels. Edits of the limit boxes
 * flow the other way, into the limits the simulator reads. Edits of an address or port replace the
 * senders, which are given the same frame. Setup runs in a fixed order, because each step uses
 * widgets or objects made by the one before.
 */
#include "gui/run.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>

#include <csignal>
#include <exception>
#include <string>

#include "gui/BackdropFill.h"
#include "gui/PaintThrottle.h"
#include "gui/WidgetNames.h"
#include "ui_MainWindowUI.h"
#include "wire/text/NumberText.h"

namespace gui {

namespace {

// Searches the window's whole widget tree, so nesting does not matter, but both the object name
// and the widget type must match.
template <typename Widget>
Widget* find_widget(QWidget* window, const QString& name) {
    auto* widget = window->findChild<Widget*>(name);
    Q_ASSERT_X(widget, "find_widget", qPrintable(name));
    return widget;
}

}  // namespace

Main::Main(int& argc, char** argv) {
    std::signal(SIGINT, SIG_DFL);  // Ctrl+C in the console ends the program at once
    app = std::make_unique<QApplication>(argc, argv);
    window = std::make_unique<QMainWindow>();
    ui = std::make_unique<Ui_MainWindow>();
    ui->setupUi(window.get());
    window->show();
    // The widget pointers must be set before anything else uses them. The signals are connected
    // last, since that step needs the simulator and since filling the limit boxes must not yet
    // trigger _on_limit_changed.
    _find_widgets();
    _init_test_data();
    _on_ip_or_port_changed();
    _connect_signals();
}

// Members go in reverse order: the senders, then the simulator, then the frames they read.
Main::~Main() = default;

int Main::main() {
    const int exit_code = app->exec();
    // A slot whose sender could not be built holds null and is skipped.
    for (auto& sender : senders) {
        if (sender) {
            sender->stop();
        }
    }
    simulator->stop();
    return exit_code;
}

void Main::_find_widgets() {
    QWidget* root = window.get();
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        // Slot 0 has the bare name and later slots count from 2, so slot 2 is "SendData_CB_3".
        send_data_cb[slot] = find_widget<QCheckBox>(root, slot_widget_name("SendData_CB", slot));
        port_sb[slot] = find_widget<QSpinBox>(root, slot_widget_name("Port_SB", slot));
        ip_le[slot] = find_widget<QLineEdit>(root, slot_widget_name("IP_LE", slot));
    }
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        channel_cb[i] = find_widget<QCheckBox>(root, channel_widget_name(core::channels[i], "_CB"));
        channel_l[i] = find_widget<QLabel>(root, channel_widget_name(core::channels[i], "_L"));
        channel_min_sb[i] =
            find_widget<QDoubleSpinBox>(root, channel_widget_name(core::channels[i], "_Min_SB"));
        channel_max_sb[i] =
            find_widget<QDoubleSpinBox>(root, channel_widget_name(core::channels[i], "_Max_SB"));
    }
}

void Main::_init_test_data() {
    core::set_default_limits(limit_min, limit_max);
    _update_min_max_widgets();

    // A label that keeps its size lets a new text repaint just itself instead of laying out
    // the whole grid again; the widest text the limit boxes allow sets that size.
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        QLabel* label = channel_l[i];
        const QString widest =
            QString::fromStdString(wire::text::fixed_text(channel_min_sb[i]->minimum()));
        // The margin counts twice, for the left and the right side.
        label->setFixedSize(label->fontMetrics().horizontalAdvance(widest) + 2 * label->margin(),
                            label->sizeHint().height());
        // Opaque in the group box's own colour, so that a new text does not repaint the
        // group box and the window behind the label as well.
        new BackdropFill(label);
    }
    new PaintThrottle(window.get());

    // The simulator's thread starts inside its constructor, so the limits must hold their defaults
    // by now.
    simulator = std::make_unique<DataSimulator>(frame, limit_min, limit_max);
}

// Runs before the boxes are connected. Otherwise the first setValue would call _on_limit_changed,
// which copies every box back and would overwrite the limits of boxes not yet filled.
void Main::_update_min_max_widgets() {
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        channel_min_sb[i]->setValue(limit_min.*core::channels[i].field);
    }
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        channel_max_sb[i]->setValue(limit_max.*core::channels[i].field);
    }
}

void Main::_connect_signals() {
    // The signal is emitted on the simulator's thread. With the window as context object the
    // lambda is queued to the GUI thread, the one thread that may touch the labels.
    QObject::connect(simulator->signals.get(), &DataSimulatorSignals::data_updated, window.get(),
                     [this] { _on_data_changed(); });
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        QObject::connect(port_sb[slot], qOverload<int>(&QSpinBox::valueChanged), window.get(),
                         [this] { _on_ip_or_port_changed(); });
        QObject::connect(ip_le[slot], &QLineEdit::textChanged, window.get(),
                         [this] { _on_ip_or_port_changed(); });
    }
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        QObject::connect(channel_cb[i], &QCheckBox::toggled, window.get(),
                         [this, i](bool on) { simulator->set_channel_enabled(i, on); });
    }
    for (const auto& boxes : {channel_min_sb, channel_max_sb}) {
        for (QDoubleSpinBox* box : boxes) {
            QObject::connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), window.get(),
                             [this] { _on_limit_changed(); });
        }
    }
}

// Rebuilds the senders of all slots, whichever row was edited. The old sender is stopped and its
// checkbox connection cut before it is destroyed, because that connection's lambda holds a raw
// pointer to it and has no context object to end it.
void Main::_on_ip_or_port_changed() {
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        // A slot that cannot be rebuilt (no socket or thread to be had) is left without a
        // sender; the other slots are rebuilt all the same.
        try {
            if (senders[slot]) {
                senders[slot]->stop();
                QObject::disconnect(_enable_connections[slot]);
                senders[slot].reset();
            }
            auto sender = std::make_unique<sender::Sender>(frame, ip_le[slot]->text().toStdString(),
                                                           port_sb[slot]->value());
            // toggled fires only on a change, so a new sender has to be given the checkbox's
            // present state here.
            sender->set_enabled(send_data_cb[slot]->isChecked());
            _enable_connections[slot] =
                QObject::connect(send_data_cb[slot], &QCheckBox::toggled,
                                 [raw = sender.get()](bool on) { raw->set_enabled(on); });
            senders[slot] = std::move(sender);
        } catch (const std::exception&) {
        }
    }
}

// Copies every box of both limits, so one handler serves them all without knowing which box
// changed.
void Main::_on_limit_changed() {
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        limit_min.*core::channels[i].field = channel_min_sb[i]->value();
    }
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        limit_max.*core::channels[i].field = channel_max_sb[i]->value();
    }
}

void Main::_on_data_changed() {
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        channel_l[i]->setText(
            QString::fromStdString(wire::text::fixed_text(frame.*core::channels[i].field)));
    }
}

}  // namespace gui
