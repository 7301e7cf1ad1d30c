// The tools' status tables as text, made without a terminal: the shared table's columns, its
// fit to the terminal's size and its redraw in place on a model of a terminal's screen, then
// the rows of the sender's and of the relay's table.
#include <QTest>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/StatusTable.h"
#include "relay/RelayStatus.h"
#include "send/SendStatus.h"

using tools::redraw_text;
using tools::status_lines;
using tools::StatusTable;

namespace {

// The lines as Qt's strings, which a failed comparison prints.
QStringList texts(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list;
}

QString text(const std::string& line) { return QString::fromStdString(line); }

// A table of a left-aligned name and a right-aligned count, with `rows` rows whose figures
// are each their own.
StatusTable numbered(std::size_t rows) {
    StatusTable table;
    table.columns = {{"destination", StatusTable::Align::left},
                     {"sent", StatusTable::Align::right}};
    for (std::size_t row = 0; row < rows; ++row) {
        table.rows.push_back(
            {"127.0.0.1:" + std::to_string(40000 + row), std::to_string((row + 1) * 1111)});
    }
    return table;
}

// A table from rows written as "cell|cell|...", the first row the heads; a head that starts
// with '<' is a left-aligned column, any other right-aligned.
StatusTable table_of(const QStringList& written) {
    StatusTable table;
    for (const QString& head : written.front().split('|')) {
        table.columns.push_back(
            {head.startsWith('<') ? head.mid(1).toStdString() : head.toStdString(),
             head.startsWith('<') ? StatusTable::Align::left : StatusTable::Align::right});
    }
    for (int row = 1; row < written.size(); ++row) {
        std::vector<std::string> cells;
        for (const QString& cell : written[row].split('|')) {
            cells.push_back(cell.toStdString());
        }
        table.rows.push_back(std::move(cells));
    }
    return table;
}

// A row per camera and destination, camera by camera, as the sender lists them; camera k
// sends (k+1)·100 + destination datagrams and loses k + destination, so that every row's
// figures are its own.
std::vector<tools::send::StatusRow> sender_rows(std::size_t cameras, std::size_t destinations) {
    std::vector<tools::send::StatusRow> rows;
    for (std::size_t camera = 1; camera <= cameras; ++camera) {
        for (std::size_t destination = 0; destination < destinations; ++destination) {
            rows.push_back({camera, "127.0.0.1:" + std::to_string(40000 + destination),
                            (camera + 1) * 100 + destination, camera + destination, 50.0, 310'000,
                            0});
        }
    }
    return rows;
}

// What a terminal of `columns` × `lines` shows: the bytes redraw_text writes, with the line
// feed taken as the terminal's line discipline sends it (to the start of the next line), and
// the screen scrolled up when the cursor leaves its last line. A character written past the
// last column would wrap onto the next line: the model counts it instead.
class Screen {
public:
    Screen(std::size_t columns, std::size_t lines, std::size_t cursor_line)
        : _columns(columns), _lines(lines, std::string()), _line(cursor_line) {}

    void write(const std::string& text) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char byte = text[at];
            if (byte == '\r') {
                _column = 0;
            } else if (byte == '\n') {
                _column = 0;
                if (++_line == _lines.size()) {
                    _lines.erase(_lines.begin());
                    _lines.emplace_back();
                    --_line;
                }
            } else if (byte == '\x1b') {
                at = _escape(text, at);
            } else if (_column == _columns) {
                ++wraps;
            } else {
                std::string& line = _lines[_line];
                line.resize(std::max(line.size(), _column + 1), ' ');
                line[_column++] = byte;
            }
        }
    }

    const std::vector<std::string>& lines() const { return _lines; }
    std::size_t cursor_line() const { return _line; }
    std::size_t cursor_column() const { return _column; }
    void set_line(std::size_t line, const std::string& text) { _lines[line] = text; }

    int wraps = 0;
    int unknown_sequences = 0;

private:
    // "ESC [ n A", "ESC [ K" or "ESC [ J" starting at `at`; the index of its last byte.
    std::size_t _escape(const std::string& text, std::size_t at) {
        std::size_t end = at + 2;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        if (text.compare(at, 2, "\x1b[") != 0 || end == text.size()) {
            ++unknown_sequences;
            return end;
        }
        const std::string count = text.substr(at + 2, end - at - 2);
        switch (text[end]) {
            case 'A':
                _line -= std::min(_line,
                                  count.empty() ? std::size_t(1) : std::size_t(std::stoul(count)));
                break;
            case 'K':
                _lines[_line].resize(std::min(_lines[_line].size(), _column));
                break;
            case 'J':
                _lines[_line].resize(std::min(_lines[_line].size(), _column));
                for (std::size_t below = _line + 1; below < _lines.size(); ++below) {
                    _lines[below].clear();
                }
                break;
            default:
                ++unknown_sequences;
        }
        return end;
    }

    std::size_t _columns;
    std::vector<std::string> _lines;
    std::size_t _line;
    std::size_t _column = 0;
};

}  // namespace

class tst_StatusTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void columnsAsTheyLook_data();
    void columnsAsTheyLook();
    void linesFitTheWidth_data();
    void linesFitTheWidth();
    void rowsBeyondTheHeightAreCounted_data();
    void rowsBeyondTheHeightAreCounted();
    void redrawMovesBackOverWhatItWrote_data();
    void redrawMovesBackOverWhatItWrote();

    void senderTableAsItLooks();
    void senderRowPerCameraAndDestination_data();
    void senderRowPerCameraAndDestination();
    void senderAdjustedColumnOnlyWhereAny();
    void senderTotals_data();
    void senderTotals();
    void relayTableAsItLooks();
};

void tst_StatusTable::columnsAsTheyLook_data() {
    QTest::addColumn<QStringList>("written");   // see table_of()
    QTest::addColumn<QStringList>("expected");  // below the elapsed line
    QTest::newRow("a name left, figures right")
        << QStringList{"<destination|sent", "127.0.0.1:60001|255", "localhost:7000|1234567"}
        << QStringList{"destination         sent", "127.0.0.1:60001      255",
                       "localhost:7000   1234567"};
    QTest::newRow("a head wider than its cells")
        << QStringList{"<x|count", "a|1", "bb|22"}
        << QStringList{"x   count", "a       1", "bb     22"};
    QTest::newRow("no rows: the heads alone") << QStringList{"<source|<destination|received"}
                                              << QStringList{"source  destination  received"};
    QTest::newRow("blank cells at the end leave no spaces")
        << QStringList{"<name|<note", "a|", "bb|17"} << QStringList{"name  note", "a", "bb    17"};
    QTest::newRow("a left-aligned column last")
        << QStringList{"count|<name", "5|ab", "12345678|c"}
        << QStringList{"   count  name", "       5  ab", "12345678  c"};
}

// Each column as wide as its widest cell, its head included, two spaces apart; a name
// left-aligned, a figure right-aligned; no line ends in spaces.
void tst_StatusTable::columnsAsTheyLook() {
    QFETCH(QStringList, written);
    QFETCH(QStringList, expected);
    const std::vector<std::string> lines = status_lines(4.2, table_of(written), 200, 50);
    QCOMPARE(texts(lines), QStringList{"elapsed 4.2 s"} + expected);
}

void tst_StatusTable::linesFitTheWidth_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("200 columns") << 200 << 3;
    QTest::newRow("22 columns: the widest line just fits") << 22 << 3;
    QTest::newRow("21 columns: the widest line one too long") << 21 << 3;
    QTest::newRow("13 columns: cut among the spaces between columns") << 13 << 3;
    QTest::newRow("10 columns") << 10 << 3;
    QTest::newRow("10 columns, many rows") << 10 << 12;
    QTest::newRow("2 columns") << 2 << 3;
}

// Every line is cut to leave the terminal's last column free, so none wraps; a line that
// fits is whole, and one that is cut is the start of the whole line, without the spaces it
// would end in.
void tst_StatusTable::linesFitTheWidth() {
    QFETCH(int, columns);
    QFETCH(int, rows);
    const StatusTable table = numbered(std::size_t(rows));
    const std::vector<std::string> whole = status_lines(1.5, table, 1000, 50);
    const std::vector<std::string> lines = status_lines(1.5, table, std::size_t(columns), 50);
    QCOMPARE(lines.size(), whole.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QVERIFY2(lines[i].size() <= std::size_t(columns) - 1, lines[i].c_str());
        QCOMPARE(text(whole[i].substr(0, lines[i].size())), text(lines[i]));
        if (whole[i].size() < std::size_t(columns)) {
            QCOMPARE(text(lines[i]), text(whole[i]));
        }
        QVERIFY2(lines[i].empty() || lines[i].back() != ' ', lines[i].c_str());
    }
}

void tst_StatusTable::rowsBeyondTheHeightAreCounted_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("rows_shown");
    QTest::addColumn<QString>("last_line");  // "" where the whole table is shown
    QTest::newRow("room to spare") << 6 << 50 << 6 << QString();
    QTest::newRow("just enough: the table and the cursor's line") << 6 << 9 << 6 << QString();
    QTest::newRow("one line short") << 6 << 8 << 4 << QString("... and 2 more rows");
    QTest::newRow("a 24-line terminal") << 40 << 24 << 20 << QString("... and 20 more rows");
    QTest::newRow("room for one row") << 6 << 5 << 1 << QString("... and 5 more rows");
    QTest::newRow("room for no row") << 6 << 4 << 0 << QString("... and 6 more rows");
    QTest::newRow("one row, no room") << 1 << 3 << 0 << QString("... and 1 more row");
    QTest::newRow("two lines: one for the table")
        << 6 << 2 << 0 << QString("elapsed 3.0 s  ... and 6 more rows");
    QTest::newRow("no rows: the heads") << 0 << 3 << 0 << QString();
    QTest::newRow("no rows, two lines: the elapsed time alone")
        << 0 << 2 << 0 << QString("elapsed 3.0 s");
}

// With more rows than the terminal's lines take, as many as fit and a last line that counts
// the rest; the table never takes the terminal's last line, where the cursor waits.
void tst_StatusTable::rowsBeyondTheHeightAreCounted() {
    QFETCH(int, rows);
    QFETCH(int, lines);
    QFETCH(int, rows_shown);
    QFETCH(QString, last_line);
    const StatusTable table = numbered(std::size_t(rows));
    const std::vector<std::string> shown = status_lines(3.0, table, 80, std::size_t(lines));

    QVERIFY(shown.size() <= std::size_t(lines) - 1);
    QVERIFY(text(shown.front()).startsWith("elapsed 3.0 s"));
    const std::vector<std::string> whole = status_lines(3.0, table, 80, 1000);
    if (rows_shown > 0) {
        // The heads and the first rows, as in the whole table.
        QCOMPARE(shown.size(), std::size_t(2 + rows_shown + (last_line.isEmpty() ? 0 : 1)));
        for (int line = 1; line < 2 + rows_shown; ++line) {
            QCOMPARE(text(shown[std::size_t(line)]), text(whole[std::size_t(line)]));
        }
    } else {
        QCOMPARE(shown.size(), std::size_t(lines >= 3 ? 2 : 1));
    }
    if (last_line.isEmpty()) {
        QCOMPARE(texts(shown), texts(whole));
    } else {
        QCOMPARE(text(shown.back()), last_line);
    }
}

void tst_StatusTable::redrawMovesBackOverWhatItWrote_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("start_line");    // where the cursor is below the shell's prompt
    QTest::addColumn<QList<int>>("sizes");  // the rows, redraw by redraw
    QTest::newRow("at the top, the same table") << 50 << 1 << QList<int>{6, 6, 6};
    QTest::newRow("at the top, longer then shorter") << 50 << 1 << QList<int>{1, 12, 2, 1};
    QTest::newRow("at the bottom: the first draw scrolls") << 12 << 11 << QList<int>{6, 6, 1, 4};
    QTest::newRow("at the bottom, more rows than lines") << 8 << 7 << QList<int>{10, 10, 2, 10};
    QTest::newRow("rows come after a first draw without any") << 12 << 11 << QList<int>{0, 3, 3};
}

// Each redraw moves up over exactly the lines the one before wrote: on a screen, the prompt
// above stays, the new table stands where the old one stood, nothing of the old is left
// below, no line wraps and the cursor waits at the start of the line below the table.
void tst_StatusTable::redrawMovesBackOverWhatItWrote() {
    QFETCH(int, lines);
    QFETCH(int, start_line);
    QFETCH(QList<int>, sizes);
    constexpr std::size_t columns = 40;
    Screen screen(columns, std::size_t(lines), std::size_t(start_line));
    screen.set_line(std::size_t(start_line) - 1, "$ tracking-data-send");

    std::size_t previous_lines = 0;
    auto top = std::size_t(start_line);
    double elapsed = 0.0;
    for (const int rows : sizes) {
        elapsed += 0.2;
        const std::vector<std::string> table =
            status_lines(elapsed, numbered(std::size_t(rows)), columns, std::size_t(lines));
        const std::string written = redraw_text(previous_lines, table);

        const std::string move_up = "\r\x1b[" + std::to_string(previous_lines) + "A";
        if (previous_lines == 0) {
            QCOMPARE(written.find("\x1b["), written.find("\x1b[K"));  // no move before the first
        } else {
            QCOMPARE(QByteArray::fromStdString(written.substr(0, move_up.size())),
                     QByteArray::fromStdString(move_up));
        }
        QCOMPARE(std::size_t(std::count(written.begin(), written.end(), '\n')), table.size());

        screen.write(written);
        QCOMPARE(screen.wraps, 0);
        QCOMPARE(screen.unknown_sequences, 0);
        // The first table scrolls the screen as far as it needs the lines below the prompt.
        top = std::min(top, std::size_t(lines) - 1 - table.size());
        for (std::size_t line = 0; line < table.size(); ++line) {
            QCOMPARE(text(screen.lines()[top + line]), text(table[line]));
        }
        for (std::size_t line = top + table.size(); line < std::size_t(lines); ++line) {
            QVERIFY2(screen.lines()[line].empty(), screen.lines()[line].c_str());
        }
        if (top > 0) {
            QCOMPARE(text(screen.lines()[top - 1]), QStringLiteral("$ tracking-data-send"));
        }
        QCOMPARE(screen.cursor_line(), top + table.size());
        QCOMPARE(screen.cursor_column(), std::size_t(0));
        previous_lines = table.size();
    }
}

// The sender's figures: rates and lateness to two decimals, counts whole; the destination
// left-aligned, every figure right-aligned.
void tst_StatusTable::senderTableAsItLooks() {
    const std::vector<tools::send::StatusRow> rows{
        {1, "127.0.0.1:60001", 255, 0, 59.94, 310'000, 0},
        {1, "localhost:7000", 255, 13, 59.94, 310'000, 0},
        {12, "127.0.0.1:60012", 1234567, 61728, 59.9412, 12'345'678, 0},
    };
    const QStringList expected{
        "elapsed 4.2 s",
        "camera  destination         sent   lost  rate/s  late max ms",
        "     1  127.0.0.1:60001      255      0   59.94         0.31",
        "     1  localhost:7000       255     13   59.94         0.31",
        "    12  127.0.0.1:60012  1234567  61728   59.94        12.35",
    };
    QCOMPARE(texts(status_lines(4.2, tools::send::status_table(rows), 200, 50)), expected);
}

void tst_StatusTable::senderRowPerCameraAndDestination_data() {
    QTest::addColumn<int>("cameras");
    QTest::addColumn<int>("destinations");
    QTest::newRow("1 camera, 1 destination") << 1 << 1;
    QTest::newRow("3 cameras, 2 destinations") << 3 << 2;
    QTest::newRow("8 cameras, 4 destinations") << 8 << 4;
}

// The elapsed line, the heads, then each camera's row for each destination, in order.
void tst_StatusTable::senderRowPerCameraAndDestination() {
    QFETCH(int, cameras);
    QFETCH(int, destinations);
    const std::vector<tools::send::StatusRow> rows =
        sender_rows(std::size_t(cameras), std::size_t(destinations));
    const std::vector<std::string> table =
        status_lines(12.34, tools::send::status_table(rows), 200, 50);

    QCOMPARE(table.size(), 2 + rows.size());
    QCOMPARE(text(table[0]), QStringLiteral("elapsed 12.3 s"));
    QCOMPARE(text(table[1]).simplified(),
             QStringLiteral("camera destination sent lost rate/s late max ms"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString expected = QStringLiteral("%1 %2 %3 %4 50.00 0.31")
                                     .arg(rows[i].camera)
                                     .arg(QString::fromStdString(rows[i].destination))
                                     .arg(rows[i].sent)
                                     .arg(rows[i].lost);
        QCOMPARE(text(table[2 + i]).simplified(), expected);
    }
}

// "adjusted" is a column only when some stream has adjusted samples, and blank in the rows of
// the streams that have none.
void tst_StatusTable::senderAdjustedColumnOnlyWhereAny() {
    std::vector<tools::send::StatusRow> rows = sender_rows(2, 2);
    QVERIFY(status_lines(1.0, tools::send::status_table(rows), 200, 50)[1].find("adjusted") ==
            std::string::npos);

    rows[2].adjusted_samples = 17;
    rows[3].adjusted_samples = 17;
    const std::vector<std::string> table =
        status_lines(1.0, tools::send::status_table(rows), 200, 50);
    QVERIFY(text(table[1]).endsWith(" adjusted"));
    QCOMPARE(text(table[2]).simplified(), QStringLiteral("1 127.0.0.1:40000 200 1 50.00 0.31"));
    QCOMPARE(text(table[4]).simplified(), QStringLiteral("2 127.0.0.1:40000 300 2 50.00 0.31 17"));
    QCOMPARE(table[4].size(), table[1].size());
}

void tst_StatusTable::senderTotals_data() {
    QTest::addColumn<qulonglong>("sent");
    QTest::addColumn<qulonglong>("lost");
    QTest::addColumn<qulonglong>("refused");
    QTest::addColumn<QString>("written_to");
    QTest::addColumn<QString>("line");
    QTest::newRow("sent") << 1500ull << 75ull << 0ull << QString()
                          << "1500 datagrams sent, 75 lost to faults";
    QTest::newRow("some refused")
        << 1500ull << 0ull << 3ull << QString()
        << "1500 datagrams sent, 0 lost to faults, 3 refused by the system";
    QTest::newRow("written") << 1425ull << 75ull << 0ull << "run.pcap"
                             << "1425 datagrams written to run.pcap, 75 lost to faults";
}

// The line the sender ends with on a terminal: what went out, what faults dropped, and what
// the system refused only when it refused any.
void tst_StatusTable::senderTotals() {
    QFETCH(qulonglong, sent);
    QFETCH(qulonglong, lost);
    QFETCH(qulonglong, refused);
    QFETCH(QString, written_to);
    QFETCH(QString, line);
    const tools::send::Totals totals{sent, lost, refused};
    QCOMPARE(QString::fromStdString(tools::send::totals_text(totals, written_to.toStdString())),
             line);
}

// The relay's rows: the source is the sender and, where the stream names one, its identity;
// the source and the destination left-aligned, every count right-aligned.
void tst_StatusTable::relayTableAsItLooks() {
    const std::string first = "127.0.0.1:5 -> 127.0.0.1:7";
    const std::string second = "127.0.0.1:6 -> 127.0.0.1:7";
    const std::vector<tools::relay::StatusRow> rows{
        {first, "", "127.0.0.1:7001", 12, 12, 0, 0},
        {first, "", "localhost:7002", 12, 10, 0, 2},
        {second, "7", "127.0.0.1:7001", 1234567890, 1234567889, 1, 0},
    };
    const QStringList expected{
        "elapsed 0.8 s",
        "source                        destination       received   forwarded  malformed  dropped",
        "127.0.0.1:5 -> 127.0.0.1:7    127.0.0.1:7001          12          12          0        0",
        "127.0.0.1:5 -> 127.0.0.1:7    localhost:7002          12          10          0        2",
        "127.0.0.1:6 -> 127.0.0.1:7 7  127.0.0.1:7001  1234567890  1234567889          1        0",
    };
    QCOMPARE(texts(status_lines(0.8, tools::relay::status_table(rows), 200, 50)), expected);
}

QTEST_GUILESS_MAIN(tst_StatusTable)
#include "tst_status_table.moc"
