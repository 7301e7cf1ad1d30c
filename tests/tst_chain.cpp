// Sender, relay and monitor in a chain, each judged against the truth of the tool before it.
// Offline, on the virtual clock: the sender writes its stream to a capture (--pcap-out), the
// relay relays that capture (--read) through faults of its own into another, and the monitor
// reads that one against the relay's truth file; every count the verdict observes is then the
// one the truth gives, exactly. Live, the same chain over real sockets; and the offline relay
// is shown to send what the live one sent for the same input.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <string>
#include <vector>

#include "LeapSecondLists.h"
#include "ToolProcess.h"
#include "capture/PcapReader.h"

using namespace std::chrono_literals;

namespace {

// The verdict the monitor printed last, as JSON.
QJsonObject verdict_of(const Finished& monitor) {
    for (const QJsonObject& line : json_objects(monitor.output)) {
        if (line.contains("verdict")) {
            return line["verdict"].toObject();
        }
    }
    return {};
}

// Checks that `verdict` passed with every stream's observed counts the truth's, and that
// something came through.
void check_exact(const QJsonObject& verdict) {
    QVERIFY2(!verdict.isEmpty(), "no verdict");
    const QByteArray text = QJsonDocument(verdict).toJson(QJsonDocument::Compact);
    QVERIFY2(!verdict["failed"].toBool(), text.constData());
    QCOMPARE(verdict["unknown"].toInt(), 0);
    const QJsonArray streams = verdict["streams"].toArray();
    QVERIFY2(!streams.isEmpty(), text.constData());
    int sent = 0;
    for (const QJsonValue& value : streams) {
        const QJsonObject stream = value.toObject();
        QVERIFY2(stream["truth"] == stream["observed"], text.constData());
        QCOMPARE(stream["differing"].toInt(), 0);
        sent += stream["truth"].toObject()["sent"].toInt();
    }
    QVERIFY2(sent > 20, text.constData());
}

// Payloads of a capture, each with where it went: "127.0.0.1:6000 <bytes>".
std::vector<std::string> sent_in(const QString& path) {
    std::vector<std::string> sent;
    auto opened = capture::PcapReader::open(path.toStdString());
    auto* reader = std::get_if<capture::PcapReader>(&opened);
    if (reader == nullptr) {
        return sent;
    }
    for (auto read = reader->next(); const auto* datagram = std::get_if<capture::Datagram>(&read);
         read = reader->next()) {
        sent.push_back(datagram->destination.text() + " " + datagram->payload);
    }
    return sent;
}

// A truth file's rows without their times, which are on each run's own clock.
QStringList rows_without_times(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        rows.append(QString::fromLatin1(line).section(',', 2));
    }
    return rows;
}

}  // namespace

class tst_Chain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void judgedExactly_data();
    void judgedExactly();
    void liveChainPasses();
    void offlineRelayIsTheLiveRelay();

private:
    const CurrentLeapSecondList _current_list;
};

// The runs' stderr must not depend on how old this machine's tzdata is.
void tst_Chain::initTestCase() { _current_list.use_for_tools(); }

void tst_Chain::judgedExactly_data() {
    QTest::addColumn<QStringList>("sender");
    QTest::addColumn<QStringList>("relay");
    const QStringList text{"--format", "text"};
    const QStringList freed{"--format", "freed"};
    const QStringList json_segments{"--format", "opentrackio", "--segment-size", "400"};
    const QStringList cbor_segments{"--format", "opentrackio",    "--encoding",
                                    "cbor",     "--segment-size", "200"};
    const QStringList upstream_loss{"--loss", "10"};
    const QString every_fault = ",loss=5,duplicate=5,reorder=5,corrupt=5,delay=3,jitter=4";
    const QStringList to{"--to", "127.0.0.1:6000" + every_fault};
    for (const auto& [name, format] : {std::pair("text", text), std::pair("freed", freed),
                                       std::pair("opentrackio json in segments", json_segments),
                                       std::pair("opentrackio cbor in segments", cbor_segments)}) {
        QTest::addRow("%s, passed through", name) << format << to;
        QTest::addRow("%s, passed through, lost upstream", name) << format + upstream_loss << to;
    }
    QTest::newRow("opentrackio in segments, each held back")
        << json_segments << QStringList{"--to", "127.0.0.1:6000,reorder=30"};
    QTest::newRow("opentrackio in segments, jittered")
        << json_segments + upstream_loss << QStringList{"--to", "127.0.0.1:6000,jitter=30"};
    QTest::newRow("text to freed") << text << to + QStringList{"--format", "freed"};
    QTest::newRow("freed to opentrackio cbor in segments")
        << freed + upstream_loss << to + QStringList{"--format", "opentrackio",    "--encoding",
                                                     "cbor",     "--segment-size", "300"};
    QTest::newRow("opentrackio in segments to text")
        << json_segments + upstream_loss << to + QStringList{"--format", "text"};
    QTest::newRow("opentrackio in segments to freed")
        << json_segments << to + QStringList{"--format", "freed"};
    // A copy from upstream arrives with its original, and the relay sends each converted as a
    // message of its own, numbered apart, both due at that one time.
    QTest::newRow("freed copied upstream, to text")
        << freed + QStringList{"--duplicate", "10"} << to + QStringList{"--format", "text"};
    QTest::newRow("freed copied upstream, to opentrackio")
        << freed + QStringList{"--duplicate", "10"}
        << QStringList{"--to", "127.0.0.1:6000", "--format", "opentrackio"};
    QTest::newRow("freed re-timed") << freed + upstream_loss << to + QStringList{"--rate", "30"};
    QTest::newRow("opentrackio in segments re-timed to freed, interpolated")
        << json_segments + upstream_loss
        << to + QStringList{"--rate", "50", "--format", "freed", "--interpolate"};
}

void tst_Chain::judgedExactly() {
    QFETCH(QStringList, sender);
    QFETCH(QStringList, relay);
    const QTemporaryDir directory;
    const QString sent = directory.filePath("sent.pcap");
    const QString relayed = directory.filePath("relayed.pcap");
    const QString truth = directory.filePath("relayed.csv");
    const Finished sending =
        run_to_end(send_program, sender + QStringList{"--to", "127.0.0.1:5000", "--pcap-out", sent,
                                                      "--duration", "3", "--seed", "7"});
    QVERIFY2(sending.exit_code == 0, sending.errors.constData());
    const Finished relaying =
        run_to_end(relay_program, relay + QStringList{"--read", sent, "--pcap-out", relayed,
                                                      "--truth", truth, "--seed", "3"});
    QVERIFY2(relaying.exit_code == 0, relaying.errors.constData());
    const Finished judged =
        run_to_end(monitor_program, {"--read", relayed, "--truth", truth, "--json"});
    check_exact(verdict_of(judged));
}

// Segmented OpenTrackIO through a live relay with faults into a live monitor: the relay's
// truth file numbers the segments as the sender does and gives each sample's segments one due
// time, and the first sample's segments, which name no source until the sample is whole, join
// its stream: the verdict passes, the losses, copies and corruptions counted exactly.
void tst_Chain::liveChainPasses() {
    const QTemporaryDir directory;
    const QString truth = directory.filePath("relayed.csv");
    const std::uint16_t monitor_port = free_udp_port();
    const std::uint16_t relay_port = free_udp_port();
    QProcess monitor;
    monitor.start(monitor_program,
                  {"--listen", loopback(monitor_port), "--truth", truth, "--json", "--summary"});
    QVERIFY(monitor.waitForStarted(30000) && wait_until_bound(monitor_port, 30000ms));
    QProcess relay;
    relay.start(relay_program, {"--listen", loopback(relay_port), "--to",
                                loopback(monitor_port) + ",loss=5,duplicate=5,corrupt=5", "--truth",
                                truth, "--seed", "3", "--quiet"});
    QVERIFY(relay.waitForStarted(30000) && wait_until_bound(relay_port, 30000ms));
    const Finished sending =
        run_to_end(send_program, {"--format", "opentrackio", "--segment-size", "400", "--to",
                                  loopback(relay_port), "--duration", "2", "--quiet"});
    QCOMPARE(sending.exit_code, 0);
    QTest::qWait(300);  // the last datagrams through both
    ::kill(pid_t(relay.processId()), SIGTERM);
    const Finished relayed = wait_to_end(relay);
    QVERIFY2(relayed.exit_code == 0, relayed.errors.constData());
    ::kill(pid_t(monitor.processId()), SIGTERM);
    const Finished judged = wait_to_end(monitor);
    const QJsonObject verdict = verdict_of(judged);
    const QByteArray text = QJsonDocument(verdict).toJson(QJsonDocument::Compact);
    QVERIFY2(!verdict["failed"].toBool(), text.constData());
    const QJsonArray streams = verdict["streams"].toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams[0].toObject();
    for (const char* count : {"sent", "lost", "duplicated", "corrupted"}) {
        QVERIFY2(stream["truth"].toObject()[count] == stream["observed"].toObject()[count],
                 text.constData());
    }
    QVERIFY2(stream["truth"].toObject()["sent"].toInt() > 40, text.constData());
}

// The relay relays a capture of what it received live, with the same seed, into the very
// datagrams it sent live, to the same destinations in the same order, and writes the same
// truth but for the times; through the faults that draw per datagram (losses, copies,
// corruptions, hold-backs), not the ones that wait on the clock.
void tst_Chain::offlineRelayIsTheLiveRelay() {
    const QTemporaryDir directory;
    const QString received = directory.filePath("received.pcap");
    const QString sent_live = directory.filePath("sent-live.pcap");
    const QString truth_live = directory.filePath("live.csv");
    const QString sent_offline = directory.filePath("sent-offline.pcap");
    const QString truth_offline = directory.filePath("offline.csv");
    UdpReceiver first;
    UdpReceiver second;
    const QStringList faults{
        "--to",     loopback(first.port()) + ",loss=10,duplicate=10,corrupt=10",
        "--to",     loopback(second.port()) + ",reorder=20",
        "--seed",   "11",
        "--format", "freed"};
    const std::uint16_t port = free_udp_port();
    QProcess relay;
    relay.start(relay_program,
                faults + QStringList{"--listen", loopback(port), "--record-in", received,
                                     "--record-out", sent_live, "--truth", truth_live, "--quiet"});
    QVERIFY(relay.waitForStarted(30000) && wait_until_bound(port, 30000ms));
    const Finished sending =
        run_to_end(send_program, {"--format", "opentrackio", "--segment-size", "300", "--to",
                                  loopback(port), "--duration", "1.5", "--quiet"});
    QCOMPARE(sending.exit_code, 0);
    QTest::qWait(300);
    ::kill(pid_t(relay.processId()), SIGTERM);
    const Finished live = wait_to_end(relay);
    QVERIFY2(live.exit_code == 0, live.errors.constData());

    const Finished offline =
        run_to_end(relay_program, faults + QStringList{"--read", received, "--pcap-out",
                                                       sent_offline, "--truth", truth_offline});
    QVERIFY2(offline.exit_code == 0, offline.errors.constData());
    const std::vector<std::string> live_sent = sent_in(sent_live);
    QVERIFY(live_sent.size() > 40);
    QVERIFY(sent_in(sent_offline) == live_sent);
    QCOMPARE(rows_without_times(truth_offline), rows_without_times(truth_live));
}

QTEST_GUILESS_MAIN(tst_Chain)
#include "tst_chain.moc"
