// tracking-data-relay as a process: between tracking-data-send (or hand-made datagrams) and
// a receiver or tracking-data-monitor.
#include <QTest>

#include <QJsonArray>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>

#include "ToolProcess.h"
#include "TruthRows.h"
#include "UdpReceiver.h"
#include "capture/PcapReader.h"

using namespace std::chrono_literals;

namespace {

// Starts the relay on `port` with `arguments` and waits until it listens.
bool start_relay(QProcess& process, std::uint16_t port, const QStringList& arguments) {
    process.start(relay_program, QStringList{"--listen", loopback(port), "--quiet"} + arguments);
    return process.waitForStarted(30000) && wait_until_bound(port, 30000ms);
}

// Ends a relay with `signal` (SIGTERM or SIGINT), which has it finish its files; its exit
// code, -1 if it crashed.
int stop_relay(QProcess& process, int signal = SIGTERM) {
    ::kill(pid_t(process.processId()), signal);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

// The payloads the sender writes for `arguments` into a capture, in order.
std::vector<std::string> sender_payloads(const QTemporaryDir& directory,
                                         const QStringList& arguments) {
    const QString capture = directory.filePath("input.pcap");
    const Finished written =
        run_to_end(send_program, QStringList{"--pcap-out", capture, "--duration", "1", "--move",
                                             "pan", "--move", "foclen", "--to", "127.0.0.1:40000"} +
                                     arguments);
    if (written.exit_code != 0) {
        qFatal("the sender wrote no capture: %s", written.errors.constData());
    }
    auto opened = capture::PcapReader::open(capture.toStdString());
    std::vector<std::string> payloads;
    auto& reader = std::get<capture::PcapReader>(opened);
    for (auto read = reader.next(); const auto* datagram = std::get_if<capture::Datagram>(&read);
         read = reader.next()) {
        payloads.push_back(datagram->payload);
    }
    return payloads;
}

std::vector<std::string> bytes_of(const std::vector<UdpReceiver::Datagram>& datagrams) {
    std::vector<std::string> bytes;
    bytes.reserve(datagrams.size());
    for (const UdpReceiver::Datagram& datagram : datagrams) {
        bytes.push_back(datagram.bytes);
    }
    return bytes;
}

// A FreeD message of camera 7 with the given checksum byte (0xE8 is the right one).
QByteArray freed_message(char checksum = '\xe8') {
    QByteArray message("\xd1\x07\x80\x00\x00", 5);
    message += QByteArray(23, '\0') + checksum;
    return message;
}

}  // namespace

class tst_RelayTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void forwardsByteForByte_data();
    void forwardsByteForByte();
    void malformedDatagrams_data();
    void malformedDatagrams();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void faultsAgreeWithTheMonitorsVerdict();
};

// Every datagram of a stream in each format reaches both destinations, in order, byte for
// byte, whether the relay sleeps until a datagram comes or spins on its socket; either way
// SIGINT stops it at once.
void tst_RelayTool::forwardsByteForByte_data() {
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QStringList>("relay_options");
    QTest::newRow("text") << QStringList{"--format", "text"} << QStringList{};
    QTest::newRow("freed") << QStringList{"--format", "freed"} << QStringList{};
    QTest::newRow("opentrackio json") << QStringList{"--format", "opentrackio"} << QStringList{};
    QTest::newRow("opentrackio cbor segmented")
        << QStringList{"--format", "opentrackio", "--encoding", "cbor", "--segment-size", "100"}
        << QStringList{};
    QTest::newRow("opentrackio cbor segmented, busy poll")
        << QStringList{"--format", "opentrackio", "--encoding", "cbor", "--segment-size", "100"}
        << QStringList{"--busy-poll"};
}

void tst_RelayTool::forwardsByteForByte() {
    QFETCH(QStringList, format);
    QFETCH(QStringList, relay_options);
    const QTemporaryDir directory;
    const std::vector<std::string> payloads = sender_payloads(directory, format);
    QVERIFY(payloads.size() > 20);
    UdpReceiver first;
    UdpReceiver second;
    const std::uint16_t port = free_udp_port();
    QProcess relay;
    QVERIFY(
        start_relay(relay, port,
                    QStringList{"--to", loopback(first.port()), "--to", loopback(second.port())} +
                        relay_options));
    const UdpSender sender;
    for (const std::string& payload : payloads) {
        sender.send(QByteArray::fromStdString(payload), port);
        QTest::qWait(1);  // no burst beyond what a socket buffer holds
    }
    const std::vector<std::string> at_first = bytes_of(all_received(first));
    const std::vector<std::string> at_second = bytes_of(all_received(second));
    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(stop_relay(relay, SIGINT), 0);
    // Prompt: a relay that spins must still see the signal. The bound only has to tell a
    // stop from a hang on a loaded machine.
    QVERIFY2(stopping.elapsed() < 10000, QByteArray::number(stopping.elapsed()));
    QCOMPARE(relay.readAllStandardError(), QByteArray());
    QVERIFY(at_first == payloads);
    QVERIFY(at_second == payloads);
}

// A malformed datagram is counted by its reason and makes the exit status 1; it is forwarded
// only with --pass-malformed.
void tst_RelayTool::malformedDatagrams_data() {
    QTest::addColumn<bool>("pass");
    QTest::newRow("held back") << false;
    QTest::newRow("passed") << true;
}

void tst_RelayTool::malformedDatagrams() {
    QFETCH(bool, pass);
    UdpReceiver receiver;
    const std::uint16_t port = free_udp_port();
    QProcess relay;
    QStringList arguments{"--to", loopback(receiver.port())};
    if (pass) {
        arguments << "--pass-malformed";
    }
    QVERIFY(start_relay(relay, port, arguments));
    const UdpSender sender;
    const QByteArray bad = freed_message('\x00');
    for (const QByteArray& datagram : {freed_message(), bad, freed_message(), bad, bad}) {
        sender.send(datagram, port);
    }
    const std::vector<std::string> received = bytes_of(all_received(receiver));
    QCOMPARE(stop_relay(relay), 1);
    QCOMPARE(relay.readAllStandardError(),
             QByteArray("tracking-data-relay: malformed: bad_checksum 3\n"));
    std::vector<std::string> expected{freed_message().toStdString(), freed_message().toStdString()};
    if (pass) {
        expected = {freed_message().toStdString(), bad.toStdString(), freed_message().toStdString(),
                    bad.toStdString(), bad.toStdString()};
    }
    QVERIFY(received == expected);
}

// A bad command line: one line naming the option, exit 2, before anything is listened to.
void tst_RelayTool::refusesBadOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("refusal");
    QTest::newRow("no listen") << QStringList{"--to", "127.0.0.1:7000"}
                               << QByteArray("--listen: needed");
    QTest::newRow("no to") << QStringList{"--listen", "7000"} << QByteArray("--to: needed");
    QTest::newRow("bad port") << QStringList{"--listen", "7000", "--to", "127.0.0.1:0"}
                              << QByteArray("--to: ");
    QTest::newRow("drift") << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001,drift=5"}
                           << QByteArray("--to: drift: the relay sends each datagram as it");
    QTest::newRow("unknown fault option")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--los", "5"}
        << QByteArray("--los: unknown option; did you mean --loss?");
    QTest::newRow("loss out of range")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--loss", "101"}
        << QByteArray("--loss: ");
    QTest::newRow("from format") << QStringList{"--listen",       "7000",          "--to",
                                                "127.0.0.1:7001", "--from-format", "xml"}
                                 << QByteArray("--from-format: ");
    QTest::newRow("interface without a group")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--interface", "127.0.0.1"}
        << QByteArray("--interface: no multicast group is listened to");
    QTest::newRow("a loop") << QStringList{"--listen", "7000", "--to", "127.0.0.1:7000"}
                            << QByteArray("--to: 127.0.0.1:7000 is also listened to");
    QTest::newRow("twice") << QStringList{"--listen", "7000", "--to",   "127.0.0.1:7001",
                                          "--seed",   "1",    "--seed", "2"}
                           << QByteArray("--seed: given more than once");
    QTest::newRow("stray") << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "extra"}
                           << QByteArray("unexpected argument");
}

void tst_RelayTool::refusesBadOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, refusal);
    const Finished run = run_to_end(relay_program, arguments);
    QCOMPARE(run.exit_code, 2);
    QVERIFY2(run.errors.startsWith("tracking-data-relay: " + refusal), run.errors.constData());
    QCOMPARE(run.errors.count('\n'), 1);
}

// Faults on one destination, judged by the monitor against the relay's truth file: what it
// saw lost and duplicated is what the relay did, and nothing arrived that the truth does not
// list. The other destination gets every datagram.
void tst_RelayTool::faultsAgreeWithTheMonitorsVerdict() {
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const std::uint16_t monitored = free_udp_port();
    UdpReceiver clean;
    QProcess monitor;
    monitor.start(monitor_program,
                  {"--listen", loopback(monitored), "--json", "--quiet", "--truth", truth});
    QVERIFY(monitor.waitForStarted(30000) && wait_until_bound(monitored, 30000ms));
    const std::uint16_t port = free_udp_port();
    QProcess relay;
    QVERIFY(start_relay(relay, port,
                        {"--to", loopback(monitored) + ",loss=10,duplicate=10", "--to",
                         loopback(clean.port()), "--seed", "4", "--truth", truth}));
    const Finished sent =
        run_to_end(send_program, {"--to", loopback(port), "--duration", "2", "--move", "pan"});
    QCOMPARE(sent.exit_code, 0);
    const std::size_t clean_count = all_received(clean).size();
    QCOMPARE(stop_relay(relay), 0);
    ::kill(pid_t(monitor.processId()), SIGTERM);
    QVERIFY(monitor.waitForFinished(30000));
    const QByteArray output = monitor.readAllStandardOutput();
    QCOMPARE(monitor.readAllStandardError(), QByteArray());
    QCOMPARE(monitor.exitCode(), 0);

    const auto rows = truth_rows(truth);
    std::size_t to_clean = 0;
    for (const auto& row : rows) {
        to_clean += row.at("destination") == loopback(clean.port()).toStdString() ? 1 : 0;
    }
    QCOMPARE(clean_count, to_clean);
    const QJsonObject verdict = json_objects(output).back()["verdict"].toObject();
    QVERIFY2(!verdict["failed"].toBool(), output.constData());
    QCOMPARE(verdict["unknown"].toInt(), 0);
    bool judged = false;
    for (const QJsonValue value : verdict["streams"].toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream["destination"].toString() != loopback(monitored)) {
            continue;
        }
        judged = true;
        const QJsonObject done = stream["truth"].toObject();
        const QJsonObject seen = stream["observed"].toObject();
        QVERIFY(done["lost"].toInt() > 0);
        QVERIFY(done["duplicated"].toInt() > 0);
        for (const char* count : {"sent", "lost", "duplicated"}) {
            QCOMPARE(seen[count].toInt(), done[count].toInt());
        }
    }
    QVERIFY(judged);
}

QTEST_GUILESS_MAIN(tst_RelayTool)
#include "tst_relay_tool.moc"
