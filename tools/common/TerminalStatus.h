#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstddef>
#include <functional>

#include "common/StatusTable.h"

namespace tools {

// A tool's status table on the terminal of stdout, drawn again in place a few times a second
// at the terminal's size of the moment (status_lines() fits it, redraw_text() writes it over
// the draw before), with the time since it was made. `contents` gives the table as it stands
// each time; it is called on the thread that runs the event loop, from which the object is
// used too, and must stay callable while the object lives.
class TerminalStatus : public QObject {
    Q_OBJECT
public:
    using Contents = std::function<StatusTable()>;

    explicit TerminalStatus(Contents contents, QObject* parent = nullptr);

    // Draws the table a last time and leaves the cursor below it, for the shell's prompt.
    void finish();

private:
    void _show();

    Contents _contents;
    QElapsedTimer _clock;
    QTimer _timer;
    std::size_t _lines_shown = 0;  // that the table took when last drawn
};

}  // namespace tools
