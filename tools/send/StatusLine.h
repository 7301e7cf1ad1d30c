#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <string>

namespace tools::send {

class SendSession;

// One line on the terminal, rewritten in place a few times a second: time since start, and
// per camera stream the rate it achieves, its worst lateness and the datagrams each
// destination has been sent.
class StatusLine : public QObject {
    Q_OBJECT
public:
    explicit StatusLine(const SendSession& session, QObject* parent = nullptr);

    // Writes the line a last time and ends it, so the shell's prompt starts below it.
    void finish();

private:
    void _show();
    std::string _text() const;

    const SendSession& _session;
    QElapsedTimer _clock;
    QTimer _timer;
};

}  // namespace tools::send
