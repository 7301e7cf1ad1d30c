// tracking-data-send as a process: its command line, its signals, and what it prints.
#include <QtTest>

#include <QDir>

#include <csignal>
#include <fstream>
#include <string>

#include "ToolProcess.h"
#include "UdpReceiver.h"

using namespace std::chrono_literals;

namespace {

const QString program = QStringLiteral(TRACKING_DATA_SEND);

QStringList to(const UdpReceiver& receiver) {
    return {"--to", QStringLiteral("127.0.0.1:%1").arg(receiver.port())};
}

// Datagrams that arrive until the line has been quiet for a while.
std::vector<UdpReceiver::Datagram> all_received(UdpReceiver& receiver) {
    std::vector<UdpReceiver::Datagram> received;
    while (auto datagram = receiver.receive(300ms)) {
        received.push_back(std::move(*datagram));
    }
    return received;
}

std::uint64_t counter_of(const UdpReceiver::Datagram& datagram) {
    return std::stoull(message_items(datagram.bytes).back());
}

// Whether every thread of process `pid` has stopped, as the kernel lists them: the state
// letter follows the command name's closing parenthesis in each thread's stat line.
bool all_threads_stopped(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        std::ifstream stat((tasks + '/' + thread + "/stat").toStdString());
        std::string line;
        std::getline(stat, line);
        const std::size_t name_end = line.rfind(')');
        if (name_end == std::string::npos || line.compare(name_end, 3, ") T") != 0) {
            return false;
        }
    }
    return !threads.isEmpty();
}

}  // namespace

class tst_SendTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersion_data();
    void helpAndVersion();
    void badCommandLine_data();
    void badCommandLine();
    void stopSignalEndsWithExitZero_data();
    void stopSignalEndsWithExitZero();
    void heldUpItCatchesUpAtOnce();
    void statusLineOnTerminal();
    void quietOnTerminal();
};

void tst_SendTool::helpAndVersion_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("help") << QStringList{"--help"} << QByteArray("--move <CHANNEL[=LO:HI]>");
    QTest::newRow("version") << QStringList{"--version"}
                             << QByteArray("tracking-data-send " TRACKGEN_VERSION "\n");
}

void tst_SendTool::helpAndVersion() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(process.readAllStandardOutput().contains(output), output.constData());
}

void tst_SendTool::badCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown channel")
        << QStringList{"--move", "pan", "--move", "zoom"}
        << QByteArray(
               "--move: unknown channel \"zoom\" (channels: x, y, z, pan, tilt, roll, k1, "
               "k2, cx, cy, foclen, focdist, aperture)");
    QTest::newRow("limits not numbers")
        << QStringList{"--move", "pan=low:high"}
        << QByteArray("--move: limits \"low:high\" of channel pan are not LO:HI numbers");
    QTest::newRow("one limit") << QStringList{"--move=tilt=5"}
                               << QByteArray(
                                      "--move: limits \"5\" of channel tilt are not LO:HI "
                                      "numbers");
    QTest::newRow("port zero") << QStringList{"--to", "127.0.0.1:0"}
                               << QByteArray(
                                      "--to: port \"0\" in \"127.0.0.1:0\" is outside 1-65535");
    QTest::newRow("port above range")
        << QStringList{"--to", "127.0.0.1:65536"}
        << QByteArray("--to: port \"65536\" in \"127.0.0.1:65536\" is outside 1-65535");
    QTest::newRow("port not a number")
        << QStringList{"--to", "127.0.0.1:http"}
        << QByteArray("--to: port \"http\" in \"127.0.0.1:http\" is not a number from 1 to 65535");
    QTest::newRow("no port") << QStringList{"--to", "127.0.0.1"}
                             << QByteArray("--to: \"127.0.0.1\" is not HOST:PORT");
    QTest::newRow("no host") << QStringList{"--to", ":5000"}
                             << QByteArray("--to: \":5000\" is not HOST:PORT");
    QTest::newRow("missing destination")
        << QStringList{"--to"} << QByteArray("Missing value after '--to'.");
    QTest::newRow("missing channel")
        << QStringList{"--move"} << QByteArray("Missing value after '--move'.");
    QTest::newRow("duration not a number")
        << QStringList{"--duration", "soon"}
        << QByteArray("--duration: duration \"soon\" is not a number of seconds above zero");
    QTest::newRow("negative duration")
        << QStringList{"--duration=-1"}
        << QByteArray("--duration: duration \"-1\" is not a number of seconds above zero");
    QTest::newRow("unknown option")
        << QStringList{"--rate", "100"} << QByteArray("Unknown option 'rate'.");
    QTest::newRow("stray argument")
        << QStringList{"127.0.0.1:5000"} << QByteArray("unexpected argument \"127.0.0.1:5000\"");
}

// One line on stderr, exit status 2, and not one datagram to the valid destination.
void tst_SendTool::badCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    UdpReceiver receiver;
    QProcess process;
    process.start(program, to(receiver) + arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardError(), "tracking-data-send: " + message + "\n");
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(!receiver.receive(200ms));
}

void tst_SendTool::stopSignalEndsWithExitZero_data() {
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Stopped while streaming to two destinations, it ends normally and, its output not being a
// terminal, has printed nothing.
void tst_SendTool::stopSignalEndsWithExitZero() {
    QFETCH(int, signal_number);
    UdpReceiver first;
    UdpReceiver second;
    QProcess process;
    process.start(program, to(first) + to(second) + QStringList{"--move", "pan"});
    QVERIFY(process.waitForStarted(30000));
    QVERIFY(first.wait_for("PA", 30000ms));
    QVERIFY(second.wait_for("PA", 5000ms));

    ::kill(pid_t(process.processId()), signal_number);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

// Held up for a second (SIGSTOP, then SIGCONT), it sends every parameters message that fell
// due meanwhile as soon as it runs again, back to back and none missing: the schedule
// catches up without a cap.
void tst_SendTool::heldUpItCatchesUpAtOnce() {
    UdpReceiver receiver;
    QProcess process;
    process.start(program, to(receiver));
    QVERIFY(process.waitForStarted(30000));
    const auto streaming = receiver.wait_for("PA", 30000ms);
    QVERIFY(streaming);
    const auto pid = pid_t(process.processId());

    ::kill(pid, SIGSTOP);
    QTRY_VERIFY_WITH_TIMEOUT(all_threads_stopped(pid), 5000);
    // Loopback delivers as it sends, so whatever was sent before the stop is here now.
    std::uint64_t last_counter = counter_of(*streaming);
    while (const auto datagram = receiver.receive(0ms)) {
        if (is_message(datagram->bytes, "PA")) {
            last_counter = counter_of(*datagram);
        }
    }
    QTest::qWait(1000);
    ::kill(pid, SIGCONT);

    std::vector<UdpReceiver::Datagram> resumed;
    if (auto first = receiver.receive(5000ms)) {
        resumed.push_back(std::move(*first));
    }
    for (auto& datagram : receiver.collect(300ms)) {
        resumed.push_back(std::move(datagram));
    }
    std::vector<UdpReceiver::Datagram> params;
    for (auto& datagram : resumed) {
        if (is_message(datagram.bytes, "PA")) {
            params.push_back(std::move(datagram));
        }
    }
    QVERIFY(!params.empty());
    for (std::size_t i = 0; i < params.size(); ++i) {
        QCOMPARE(counter_of(params[i]), last_counter + 1 + i);
    }
    // Fifty fell due in the second; sent at once they arrive within a few milliseconds,
    // where one per 10 ms cycle would take half a second for them.
    std::size_t burst = 0;
    while (burst < params.size() && params[burst].arrival - params.front().arrival < 0.05) {
        ++burst;
    }
    QVERIFY2(burst >= 40, QByteArray::number(qulonglong(burst)));

    ::kill(pid, SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// The line is rewritten in place and ends once; its last figures are the datagrams that
// really arrived.
void tst_SendTool::statusLineOnTerminal() {
    UdpReceiver receiver;
    Pty terminal;
    QProcess process;
    process.setStandardOutputFile(terminal.slave_path());
    process.start(program, to(receiver) + QStringList{"--duration", "1.5"});
    const QByteArray output = read_until_finished(process, terminal, 60000ms);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const auto received = all_received(receiver);

    QCOMPARE(output.count('\n'), 1);
    QVERIFY2(output.endsWith("\x1b[K\r\n"), output.right(40).constData());
    // Every update: back to the line's start, the text, clear the rest of the line.
    const QList<QByteArray> updates = output.chopped(2).split('\r');
    QVERIFY2(updates.size() >= 4, output.constData());  // "" before the first, then updates
    for (const QByteArray& update : updates.mid(1)) {
        QVERIFY2(update.endsWith("\x1b[K"), update.constData());
    }
    const QByteArray last = updates.back().chopped(3);

    std::size_t parameters = 0;
    for (const auto& datagram : received) {
        parameters += is_message(datagram.bytes, "PA");
    }
    QVERIFY2(parameters >= 50, QByteArray::number(qulonglong(parameters)));
    const QRegularExpression line(QStringLiteral("^elapsed (\\d+\\.\\d) s  counter (\\d+)  "
                                                 "127\\.0\\.0\\.1:%1 (\\d+) sent$")
                                      .arg(receiver.port()));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(last));
    QVERIFY2(match.hasMatch(), last.constData());
    QVERIFY(match.captured(1).toDouble() >= 1.4);
    QCOMPARE(match.captured(2).toULongLong(), qulonglong(parameters));
    QCOMPARE(match.captured(3).toULongLong(), qulonglong(received.size()));
}

void tst_SendTool::quietOnTerminal() {
    UdpReceiver receiver;
    Pty terminal;
    QProcess process;
    process.setStandardOutputFile(terminal.slave_path());
    process.start(program, to(receiver) + QStringList{"--duration", "1", "--quiet"});
    const QByteArray output = read_until_finished(process, terminal, 60000ms);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(receiver.wait_for("PA", 1000ms));
    QCOMPARE(output, QByteArray());
}

QTEST_GUILESS_MAIN(tst_SendTool)
#include "tst_send_tool.moc"
