#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstddef>
#include <string>
#include <vector>

namespace tools::relay {

class Relay;

// The relay's status table as text for a terminal of `columns` × `lines`: "elapsed 4.2 s",
// the column heads and a row per input stream and destination, with what the stream
// received, what went to the destination, the stream's malformed datagrams and what a fault
// dropped there. Cut as the sender's table is (tools/send/StatusTable.h).
std::vector<std::string> status_table(double elapsed_seconds, const Relay& relay,
                                      std::size_t columns, std::size_t lines);

// The table on the terminal, drawn again in place a few times a second at the terminal's size
// of the moment. Used from the thread that runs the event loop.
class RelayStatus : public QObject {
    Q_OBJECT
public:
    explicit RelayStatus(const Relay& relay, QObject* parent = nullptr);

    // Draws the table a last time and leaves the cursor below it, for the shell's prompt.
    void finish();

private:
    void _show();

    const Relay& _relay;
    QElapsedTimer _clock;
    QTimer _timer;
    std::size_t _lines_shown = 0;  // that the table took when last drawn
};

}  // namespace tools::relay
