#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace tools::relay {

// Trades a core for latency: instead of sleeping in the event loop until a socket is readable,
// the thread calls `read_waiting` (which reads what waits on the sockets without waiting) over
// and over for a millisecond at a time. Between two such spins the event loop takes one pass
// for its timers and signals, so that a stop is served within about a millisecond. Spins from
// construction to destruction whenever the thread's event loop runs. Used from the thread that
// runs the event loop.
class BusyPoll : public QObject {
    Q_OBJECT
public:
    explicit BusyPoll(std::function<void()> read_waiting, QObject* parent = nullptr);

private:
    void _spin();

    std::function<void()> _read_waiting;
    QTimer _timer;  // at zero interval: one spin each pass of the event loop
};

}  // namespace tools::relay
