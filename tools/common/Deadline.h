#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class QCoreApplication;

namespace tools {

// Signals once, a given number of seconds after it was made. Unlike a single QTimer it
// also serves durations longer than the 24 days a timer's interval can hold.
class Deadline : public QObject {
    Q_OBJECT
public:
    Deadline(double seconds, QObject* parent = nullptr);

Q_SIGNALS:
    void expired();

private:
    void _arm();

    double _seconds;
    QElapsedTimer _clock;
    QTimer _timer;
};

// Quits `app`'s event loop `seconds` from now, for as long as the returned deadline lives;
// without seconds there is no deadline and the loop runs until something else quits it.
std::unique_ptr<Deadline> quit_after(std::optional<double> seconds, QCoreApplication& app);

}  // namespace tools
