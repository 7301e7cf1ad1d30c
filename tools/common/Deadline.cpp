/*
 * Counts a duration down against an elapsed-time clock, with a single-shot timer that _arm()
 * restarts until nothing remains. What is left is measured afresh at each timeout, so early or
 * capped waits add up to no error.
 */
#include "common/Deadline.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace tools {

namespace {

// One day, 86,400,000 ms, fits an int, so the cast in _arm() cannot overflow.
constexpr double longest_wait_ms = 24.0 * 3600.0 * 1000.0;

}  // namespace

Deadline::Deadline(double seconds, QObject* parent) : QObject(parent), _seconds(seconds) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &Deadline::_arm);
    _clock.start();
    _timer.start(0);  // the first check runs in the event loop, after the caller connects
}

void Deadline::_arm() {
    const double remaining_ms = _seconds * 1000.0 - double(_clock.nsecsElapsed()) / 1e6;
    if (remaining_ms <= 0.0) {
        Q_EMIT expired();
        return;
    }
    // Rounding up keeps a remainder of 0.4 ms from becoming a zero wait.
    _timer.start(int(std::ceil(std::min(remaining_ms, longest_wait_ms))));
}

std::unique_ptr<Deadline> quit_after(std::optional<double> seconds, QCoreApplication& app) {
    if (!seconds) {
        return nullptr;
    }
    auto deadline = std::make_unique<Deadline>(*seconds);
    QObject::connect(deadline.get(), &Deadline::expired, &app, &QCoreApplication::quit);
    return deadline;
}

}  // namespace tools
