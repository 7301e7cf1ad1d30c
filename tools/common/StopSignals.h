#pragma once

#include <QObject>

class QSocketNotifier;

namespace tools {

// Turns SIGINT and SIGTERM into a Qt signal delivered by the event loop. The handler only
// writes the signal's number to a pipe; everything else runs on the thread that made this
// object. One instance at a time; it restores the default dispositions when it goes.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals() override;

Q_SIGNALS:
    void stop_requested(int signal_number);

private:
    void _on_pipe_readable();

    QSocketNotifier* _notifier = nullptr;
};

}  // namespace tools
