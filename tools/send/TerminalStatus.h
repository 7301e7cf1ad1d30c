#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstddef>

namespace tools::send {

class SendSession;

// The status table on the terminal, drawn again in place a few times a second at the
// terminal's size of the moment (StatusTable.h makes the text): time since start, and a row
// per camera stream and destination with the datagrams sent there, the rate the stream
// achieves, its worst lateness and its adjusted samples.
class TerminalStatus : public QObject {
    Q_OBJECT
public:
    explicit TerminalStatus(const SendSession& session, QObject* parent = nullptr);

    // Draws the table a last time and leaves the cursor below it, for the shell's prompt.
    void finish();

private:
    void _show();

    const SendSession& _session;
    QElapsedTimer _clock;
    QTimer _timer;
    std::size_t _lines_shown = 0;  // that the table took when last drawn
};

}  // namespace tools::send
