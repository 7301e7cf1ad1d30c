// tracking-data-relay as a process: between tracking-data-send (or hand-made datagrams) and
// a receiver or tracking-data-monitor.
#include <QTest>

#include <QJsonArray>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <csignal>

#include "LeapSecondLists.h"
#include "ToolProcess.h"
#include "TruthRows.h"
#include "UdpReceiver.h"
#include "capture/PcapReader.h"

using namespace std::chrono_literals;

namespace {

// The relay's arguments that listen on `port` of 127.0.0.1, quiet, then `arguments`.
QStringList relaying(std::uint16_t port, const QStringList& arguments) {
    return QStringList{"--listen", loopback(port), "--quiet"} + arguments;
}

// The monitor's arguments that listen on `port` and judge against `truth`, one report at the
// end.
QStringList judging(std::uint16_t port, const QString& truth) {
    return {"--listen", loopback(port), "--json", "--summary", "--truth", truth};
}

// The first `count` datagrams that arrive at `receiver`; fewer if the line stays quiet for
// ten seconds before they are all there.
std::vector<UdpReceiver::Datagram> first_received(UdpReceiver& receiver, std::size_t count) {
    std::vector<UdpReceiver::Datagram> received;
    while (received.size() < count) {
        auto datagram = receiver.receive(10s);
        if (!datagram) {
            break;
        }
        received.push_back(std::move(*datagram));
    }
    return received;
}

// How a run of the sender through the relay into the monitor went.
struct Chain {
    Finished sender;
    Finished relay;
    Finished monitor;
};

// The sender with `sending` through the relay with `relay_options` into the monitor, which
// judges against the relay's truth file `truth`. Live, on real sockets: the monitor and the
// relay listen first and are stopped, in the datagrams' order, once each has read what came.
// Offline: the sender's capture written on the virtual clock, relayed with --read into a
// capture of the relay's and read back by the monitor, in no time and with exact figures.
Chain through_the_relay(bool live, const QTemporaryDir& directory, const QString& truth,
                        const QStringList& sending, const QStringList& relay_options) {
    if (live) {
        const std::uint16_t monitored = free_udp_port();
        RunningTool monitor;
        if (!monitor.start(monitor_program, judging(monitored, truth), monitored)) {
            return {{}, {}, {-1, {}, "did not listen"}};
        }
        const std::uint16_t port = free_udp_port();  // once the monitor's is taken
        RunningTool relay;
        if (!relay.start(relay_program,
                         relaying(port, QStringList{"--to", loopback(monitored), "--truth", truth} +
                                            relay_options),
                         port)) {
            return {{}, {-1, {}, "did not listen"}, {}};
        }
        Finished sender = run_to_end(send_program, sending + QStringList{"--to", loopback(port)});
        wait_until_read(port);
        Finished relayed = relay.stop();
        wait_until_read(monitored);
        return {std::move(sender), std::move(relayed), monitor.stop()};
    }
    const QString input = directory.filePath("input.pcap");
    const QString relayed = directory.filePath("relayed.pcap");
    Finished sender = run_to_end(
        send_program, sending + QStringList{"--to", "127.0.0.1:47001", "--write", input});
    Finished relay =
        run_to_end(relay_program, QStringList{"--read", input, "--write", relayed, "--to",
                                              "127.0.0.1:47002", "--truth", truth} +
                                      relay_options);
    return {
        std::move(sender), std::move(relay),
        run_to_end(monitor_program, {"--read", relayed, "--json", "--summary", "--truth", truth})};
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
    void initTestCase();
    void forwardsByteForByte_data();
    void forwardsByteForByte();
    void malformedDatagrams_data();
    void malformedDatagrams();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void faultsAgreeWithTheMonitorsVerdict();
    void convertsAsTheMonitorsVerdictAgrees_data();
    void convertsAsTheMonitorsVerdictAgrees();
    void retimesToAnExactRate_data();
    void retimesToAnExactRate();
    void statusTableOnTerminal();
    void multicastInAndOut_data();
    void multicastInAndOut();
    void loopBackDroppedAtRunTime();
    void valueFaultsAsTheTruthSays_data();
    void valueFaultsAsTheTruthSays();
    void valueFaultsShareStreamsBySetting();

private:
    // The list the tools take TAI-UTC from where the kernel does not know it.
    const CurrentLeapSecondList _current_list;
};

// The runs' stderr must not depend on how old this machine's tzdata is.
void tst_RelayTool::initTestCase() { _current_list.use_for_tools(); }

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
    RunningTool relay;
    QVERIFY(relay.start(relay_program,
                        relaying(port, QStringList{"--to", loopback(first.port()), "--to",
                                                   loopback(second.port())} +
                                           relay_options),
                        port));
    const UdpSender sender;
    for (const std::string& payload : payloads) {
        sender.send(QByteArray::fromStdString(payload), port);
        QTest::qWait(1);  // pacing, not waiting: no burst beyond what a socket buffer holds
    }
    std::vector<std::string> at_first = bytes_of(first_received(first, payloads.size()));
    std::vector<std::string> at_second = bytes_of(first_received(second, payloads.size()));
    QElapsedTimer stopping;
    stopping.start();
    const Finished stopped = relay.stop(SIGINT);
    // Prompt: a relay that spins must still see the signal. The bound only has to tell a
    // stop from a hang on a loaded machine.
    QVERIFY2(stopping.elapsed() < 10000, QByteArray::number(stopping.elapsed()));
    QCOMPARE(stopped.exit_code, 0);
    QCOMPARE(stopped.errors, QByteArray());
    // And nothing beyond them: the line quiet at the first, and by then at the second.
    for (const std::string& more : bytes_of(all_received(first))) {
        at_first.push_back(more);
    }
    while (auto more = second.receive(0ms)) {
        at_second.push_back(more->bytes);
    }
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
    RunningTool relay;
    QStringList arguments{"--to", loopback(receiver.port())};
    if (pass) {
        arguments << "--pass-malformed";
    }
    QVERIFY(relay.start(relay_program, relaying(port, arguments), port));
    const UdpSender sender;
    const QByteArray bad = freed_message('\x00');
    for (const QByteArray& datagram : {freed_message(), bad, freed_message(), bad, bad}) {
        sender.send(datagram, port);
    }
    const std::vector<std::string> received = bytes_of(all_received(receiver));
    const Finished stopped = relay.stop();
    QCOMPARE(stopped.exit_code, 1);
    QCOMPARE(stopped.errors, QByteArray("tracking-data-relay: malformed: bad_checksum 3\n"));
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
                                 << QByteArray("--input-format: ");
    QTest::newRow("interface without a group")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--interface", "127.0.0.1"}
        << QByteArray("--interface: no multicast group is listened to");
    QTest::newRow("a loop") << QStringList{"--listen", "7000", "--to", "127.0.0.1:7000"}
                            << QByteArray("--to: 127.0.0.1:7000 is also listened to");
    QTest::newRow("a loop through a wildcard listen")
        << QStringList{"--listen", "0.0.0.0:7000", "--to", "127.0.0.1:7000"}
        << QByteArray("--to: 127.0.0.1:7000 is also listened to (--listen 0.0.0.0:7000)");
    QTest::newRow("a loop through a name")
        << QStringList{"--listen", "0.0.0.0:7000", "--to", "localhost:7000"}
        << QByteArray("--to: localhost:7000, 127.0.0.1:7000, is also listened to");
    QTest::newRow("a capture without --write")
        << QStringList{"--read", "in.pcap", "--to", "127.0.0.1:7001"}
        << QByteArray("--read: needs --write");
    QTest::newRow("--write by its older names twice")
        << QStringList{"--listen", "7000",     "--to",         "127.0.0.1:7001",
                       "-w",       "out.pcap", "--record-out", "out2.pcap"}
        << QByteArray("--write: given more than once; it takes one value");
    QTest::newRow("a capture and a live option")
        << QStringList{"--read", "in.pcap",        "--pcap-out", "out.pcap",
                       "--to",   "127.0.0.1:7001", "--busy-poll"}
        << QByteArray("--busy-poll: not with --read");
    QTest::newRow("a capture that is not there")
        << QStringList{"--read", "/nonexistent/in.pcap", "--pcap-out", "out.pcap",
                       "--to",   "127.0.0.1:7001"}
        << QByteArray("--read: ");
    QTest::newRow("one port listened to twice")
        << QStringList{"--listen", "7000", "--listen", "127.0.0.1:7000", "--to", "127.0.0.1:7001"}
        << QByteArray("--listen: \"7000\" and \"127.0.0.1:7000\" are 127.0.0.1:7000, given twice");
    QTest::newRow("twice") << QStringList{"--listen", "7000", "--to",   "127.0.0.1:7001",
                                          "--seed",   "1",    "--seed", "2"}
                           << QByteArray("--seed: given more than once");
    QTest::newRow("stray") << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "extra"}
                           << QByteArray("unexpected argument");
    QTest::newRow("a format's option without --format")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--profile", "24bit"}
        << QByteArray("--profile: only when the relay encodes: give --format or --rate");
    QTest::newRow("another format's option")
        << QStringList{"--listen", "7000",  "--to",       "127.0.0.1:7001",
                       "--format", "freed", "--encoding", "cbor"}
        << QByteArray("--encoding: needs --format opentrackio");
    QTest::newRow("interpolate without a rate")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--interpolate"}
        << QByteArray("--interpolate: needs --rate");
    QTest::newRow("timestamps for no opentrackio")
        << QStringList{"--listen", "7000",  "--to",         "127.0.0.1:7001",
                       "--format", "freed", "--timestamps", "utc"}
        << QByteArray(
               "--timestamps: only when the relay writes OpenTrackIO: give --format "
               "opentrackio, or --rate");
    QTest::newRow("timestamps unknown")
        << QStringList{"--listen", "7000",        "--to",         "127.0.0.1:7001",
                       "--format", "opentrackio", "--timestamps", "local"}
        << QByteArray("--timestamps: \"local\" is not tai or utc");
    QTest::newRow("negative noise")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--noise", "pan=-1"}
        << QByteArray("--noise: \"pan=-1\": SIGMA is not a number from 0 to 10000");
    QTest::newRow("noise of no channel in --to")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001,noise=bogus=1"}
        << QByteArray("--to: noise: unknown kind or channel \"bogus\"");
    QTest::newRow("spikes above 100%")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001", "--spike", "200%,1"}
        << QByteArray("--spike: \"200%,1\" is not PCT,SIZE");
    QTest::newRow("a pair in --to without its /")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001,spike=1%"}
        << QByteArray("--to: spike: \"1%\" is not PCT/SIZE: PCT a number from 0 to 100");
    QTest::newRow("lost values without lost tracking in --to")
        << QStringList{"--listen", "7000", "--to", "127.0.0.1:7001,lost-values=zero"}
        << QByteArray("--to: lost-values needs lost-tracking");
    QTest::newRow("lost values zero into freed")
        << QStringList{"--listen",
                       "7000",
                       "--to",
                       "127.0.0.1:7001",
                       "--format",
                       "freed",
                       "--lost-tracking",
                       "5%,1",
                       "--lost-values",
                       "zero"}
        << QByteArray("--lost-values: zero needs a format with a tracking status");
    QTest::newRow("camera id out of range")
        << QStringList{"--listen", "7000",  "--to",        "127.0.0.1:7001",
                       "--format", "freed", "--camera-id", "256"}
        << QByteArray("--camera-id: ");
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
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program, judging(monitored, truth), monitored));
    const std::uint16_t port = free_udp_port();
    RunningTool relay;
    QVERIFY(
        relay.start(relay_program,
                    relaying(port, {"--to", loopback(monitored) + ",loss=10,duplicate=10", "--to",
                                    loopback(clean.port()), "--seed", "4", "--truth", truth}),
                    port));
    const Finished sent =
        run_to_end(send_program, {"--to", loopback(port), "--duration", "2", "--move", "pan"});
    QCOMPARE(sent.exit_code, 0);
    const std::size_t clean_count = all_received(clean).size();
    QCOMPARE(relay.stop().exit_code, 0);
    const Finished ended = monitor.stop();
    const QByteArray output = ended.output;
    QCOMPARE(ended.errors, QByteArray());
    QCOMPARE(ended.exit_code, 0);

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

// Each whole sample converted to another format, judged by the monitor against the relay's
// truth file: every sample arrives in the target format and reads as the truth says, and the
// channels the target cannot carry are named once.
void tst_RelayTool::convertsAsTheMonitorsVerdictAgrees_data() {
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("conversion");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("dropped");
    QTest::addColumn<QString>("timescale");  // of the OpenTrackIO written, as the monitor sees
    QTest::addColumn<bool>("live");          // on real sockets; else through captures, read back
    QTest::newRow("freed to opentrackio")
        << QStringList{"--format", "freed", "--camera-id", "5"}
        << QStringList{"--format", "opentrackio"} << "opentrackio" << QByteArray() << "tai" << true;
    QTest::newRow("opentrackio cbor in segments to freed")
        << QStringList{"--format", "opentrackio", "--encoding", "cbor", "--segment-size", "200"}
        << QStringList{"--format", "freed", "--profile", "12bit-iris"} << "freed"
        << QByteArray("freed has no place for k1,k2,cx,cy, which are dropped") << QString()
        << false;
    QTest::newRow("opentrackio 1.0.0 to text")
        << QStringList{"--format", "opentrackio", "--protocol-version", "1.0.0"}
        << QStringList{"--format", "text"} << "text" << QByteArray() << QString() << false;
    QTest::newRow("text to freed")
        << QStringList{"--format", "text"} << QStringList{"--format", "freed"} << "freed"
        << QByteArray("k1,k2,cx,cy,aperture") << QString() << false;
    QTest::newRow("text to opentrackio json in segments")
        << QStringList{"--format", "text"}
        << QStringList{"--format", "opentrackio", "--segment-size", "300", "--seed", "3"}
        << "opentrackio" << QByteArray() << "tai" << false;
    QTest::newRow("text to opentrackio on UTC")
        << QStringList{"--format", "text"}
        << QStringList{"--format", "opentrackio", "--timestamps", "utc"} << "opentrackio"
        << QByteArray() << "utc" << false;
}

void tst_RelayTool::convertsAsTheMonitorsVerdictAgrees() {
    QFETCH(QStringList, input);
    QFETCH(QStringList, conversion);
    QFETCH(QString, format);
    QFETCH(QByteArray, dropped);
    QFETCH(QString, timescale);
    QFETCH(bool, live);
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const Chain run = through_the_relay(
        live, directory, truth,
        QStringList{"--duration", "1.5", "--move", "pan", "--move", "foclen", "--move", "focdist"} +
            input,
        conversion);
    QCOMPARE(run.sender.exit_code, 0);
    QCOMPARE(run.relay.exit_code, 0);
    const QByteArray relay_errors = run.relay.errors;
    if (dropped.isEmpty()) {
        QCOMPARE(relay_errors, QByteArray());
    } else {
        QVERIFY2(relay_errors.contains(dropped), relay_errors.constData());
        QCOMPARE(relay_errors.count('\n'), 1);
    }
    const QByteArray output = run.monitor.output;
    QCOMPARE(run.monitor.errors, QByteArray());
    QCOMPARE(run.monitor.exit_code, 0);

    const auto rows = truth_rows(truth);
    QVERIFY(rows.size() > 20);
    for (const auto& row : rows) {
        QCOMPARE(QString::fromStdString(row.at("format")), format);
    }
    const QList<QJsonObject> reports = json_objects(output);
    if (!timescale.isEmpty()) {
        // The relay's own timestamps, the receive times, on the timescale asked for.
        const QJsonObject& source = reports.front();
        QCOMPARE(source["identity"].toObject()["format"].toString(), format);
        QCOMPARE(source["timestamp_timescale"].toString(), timescale);
    }
    const QJsonObject& report = reports.back();
    const QJsonObject verdict = report["verdict"].toObject();
    QVERIFY2(!verdict["failed"].toBool(), output.constData());
    QCOMPARE(verdict["unknown"].toInt(), 0);
    const QJsonArray streams = verdict["streams"].toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams.first().toObject();
    QVERIFY(stream["observed"].toObject()["sent"].toInt() > 20);
    QCOMPARE(stream["observed"].toObject()["sent"].toInt(),
             stream["truth"].toObject()["sent"].toInt());
}

// An unsteady input re-timed: the monitor finds the output at the rate asked for, held or
// interpolated, in the format asked for or the input's own, and as the truth file says.
void tst_RelayTool::retimesToAnExactRate_data() {
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("retiming");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<bool>("live");  // on real sockets; else through captures, read back
    QTest::newRow("text to freed at 59.94, held")
        << QStringList{"--format", "text", "--rate", "25"}
        << QStringList{"--rate", "59.94", "--format", "freed"} << "freed"
        << "59.94" << true;
    QTest::newRow("freed to opentrackio at 50, interpolated")
        << QStringList{"--format", "freed", "--rate", "30"}
        << QStringList{"--rate", "50", "--interpolate", "--format", "opentrackio"} << "opentrackio"
        << "50" << false;
    QTest::newRow("opentrackio kept, at 24")
        << QStringList{"--format", "opentrackio", "--rate", "20"}
        << QStringList{"--rate", "24", "--loss", "5", "--seed", "2"} << "opentrackio"
        << "24" << false;
}

void tst_RelayTool::retimesToAnExactRate() {
    QFETCH(QStringList, input);
    QFETCH(QStringList, retiming);
    QFETCH(QString, format);
    QFETCH(QString, rate);
    QFETCH(bool, live);
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const Chain run = through_the_relay(
        live, directory, truth,
        QStringList{"--duration", "4", "--jitter", "3", "--move", "pan", "--move", "foclen"} +
            input,
        retiming);
    QCOMPARE(run.sender.exit_code, 0);
    QCOMPARE(run.relay.exit_code, 0);
    const QByteArray output = run.monitor.output;
    QCOMPARE(run.monitor.errors, QByteArray());
    QCOMPARE(run.monitor.exit_code, 0);

    for (const auto& row : truth_rows(truth)) {
        QCOMPARE(QString::fromStdString(row.at("format")), format);
    }
    const QList<QJsonObject> reports = json_objects(output);
    QVERIFY2(reports.size() >= 2, output.constData());
    const QJsonObject& source = reports[reports.size() - 2];
    // The rate the monitor measures from the arrival times is the one asked for, not the
    // input's, within what a loaded machine's late wake-ups make of a few seconds.
    const double measured = source["rate"].toObject()["measured_hz"].toDouble();
    QVERIFY2(std::fabs(measured / rate.toDouble() - 1.0) < 0.05, output.right(2000).constData());
    const QJsonObject verdict = reports.back()["verdict"].toObject();
    QVERIFY2(!verdict["failed"].toBool(), output.right(2000).constData());
    const QJsonObject stream = verdict["streams"].toArray().first().toObject();
    QVERIFY(stream["truth"].toObject()["sent"].toInt() > 50);
    for (const char* count : {"sent", "lost"}) {
        QCOMPARE(stream["observed"].toObject()[count].toInt(),
                 stream["truth"].toObject()[count].toInt());
    }
}

// On a terminal, the table's last draw has a row per input stream and destination with what
// the relay did: here one FreeD camera, two of whose five datagrams are malformed and held
// back, to two destinations, one of which loses everything to a fault.
void tst_RelayTool::statusTableOnTerminal() {
    UdpReceiver first;
    UdpReceiver second;
    const std::uint16_t port = free_udp_port();
    Pty terminal;  // 200 columns, 50 lines
    RunningTool relay;
    relay.process().setStandardOutputFile(terminal.slave_path());
    QVERIFY(relay.start(relay_program,
                        {"--listen", loopback(port), "--to", loopback(first.port()), "--to",
                         loopback(second.port()) + ",loss=100", "--duration", "2"},
                        port));
    const UdpSender sender;
    const QByteArray bad = freed_message('\x00');
    for (const QByteArray& datagram :
         {freed_message(), bad, freed_message(), bad, freed_message()}) {
        sender.send(datagram, port);
    }
    // Read while it runs to the end of its --duration: a terminal that is not read would hold
    // its draws back.
    const QByteArray output = read_until_finished(relay.process(), terminal, 60000ms);
    QCOMPARE(relay.wait().exit_code, 1);

    // The last draw: after the one before it, past the move up over it, a line each.
    const int end = output.lastIndexOf("\x1b[J");
    QVERIFY2(end > 0 && end + 3 == output.size(), output.constData());
    QByteArray draw = output.left(end);
    draw = draw.mid(draw.lastIndexOf("\x1b[J") + 3);
    QVERIFY2(draw.startsWith("\r\x1b["), draw.constData());
    draw = draw.mid(draw.indexOf('A') + 1);
    QList<QByteArray> lines = draw.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    for (QByteArray& line : lines) {
        QVERIFY2(line.endsWith("\x1b[K\r"), line.constData());
        line.chop(4);
    }
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith("elapsed "), lines[0].constData());
    QCOMPARE(lines[1].simplified(),
             QByteArray("source destination received forwarded malformed dropped"));
    const QString source = sender.source() + " -> " + loopback(port) + " 7";
    QCOMPARE(QString::fromLatin1(lines[2].simplified()),
             source + " " + loopback(first.port()) + " 5 3 2 0");
    QCOMPARE(QString::fromLatin1(lines[3].simplified()),
             source + " " + loopback(second.port()) + " 5 0 2 3");
    QCOMPARE(all_received(first).size(), std::size_t(3));
}

// From one multicast group to another, inside a network namespace of the test's own whose
// only interface is loopback: the sender replays a stream to the first group, the relay
// listens there and forwards to the second, and the monitor, joined to the second, records
// what arrives. Every datagram comes through, in order, byte for byte.
void tst_RelayTool::multicastInAndOut_data() { forwardsByteForByte_data(); }

void tst_RelayTool::multicastInAndOut() {
    QFETCH(QStringList, format);
    const QTemporaryDir directory;
    const std::vector<std::string> payloads = sender_payloads(directory, format);
    QVERIFY(payloads.size() > 20);
    const QString received = directory.filePath("received.pcap");
    // Fixed ports: the namespace has no other sockets. The ports' hex is how /proc/net/udp
    // shows that a socket is bound.
    const QString script =
        QStringLiteral(
            "ip link set lo up && ip link set lo multicast on && "
            "ip route add 224.0.0.0/4 dev lo || exit 77\n"
            "'%1' --listen 239.1.1.2:50002 --record '%4' --quiet --duration 60 &\n"
            "monitor=$!\n"
            "for i in $(seq 200); do grep -q ':C352 ' /proc/net/udp && break; sleep 0.05; "
            "done\n"
            "'%2' --listen 239.1.1.1:50001 --to 239.1.1.2:50002 --quiet --duration 60 &\n"
            "relay=$!\n"
            "for i in $(seq 200); do grep -q ':C351 ' /proc/net/udp && break; sleep 0.05; "
            "done\n"
            "'%3' --replay '%5' --to 239.1.1.1:50001 --speed 4 --quiet ||\n"
            "  { kill $relay $monitor; exit 78; }\n"
            // Each reads what is still waiting in its socket as it ends.
            "kill -TERM $relay; wait $relay || exit 79\n"
            "kill -TERM $monitor; wait $monitor || exit 80\n")
            .arg(monitor_program, relay_program, send_program, received,
                 directory.filePath("input.pcap"));
    QProcess shell;
    shell.start("unshare", {"--net", "sh", "-c", script});
    QVERIFY(shell.waitForFinished(120000));
    const QByteArray errors = shell.readAllStandardError();
    if (shell.exitCode() == 77 || errors.contains("unshare failed")) {
        QSKIP(qPrintable("no private network namespace here: " + errors.trimmed()));
    }
    QCOMPARE(errors, QByteArray());
    QCOMPARE(shell.exitCode(), 0);

    auto opened = capture::PcapReader::open(received.toStdString());
    auto* reader = std::get_if<capture::PcapReader>(&opened);
    QVERIFY(reader != nullptr);
    std::vector<std::string> arrived;
    for (auto read = reader->next(); const auto* datagram = std::get_if<capture::Datagram>(&read);
         read = reader->next()) {
        QCOMPARE(QString::fromStdString(datagram->destination.text()),
                 QStringLiteral("239.1.1.2:50002"));
        arrived.push_back(datagram->payload);
    }
    QCOMPARE(arrived.size(), payloads.size());
    QVERIFY(arrived == payloads);
}

// A loop the command line cannot see, inside a network namespace of the test's own: the relay
// listens on every address of a port and sends to a multicast group on that port, which it has
// joined through another --listen, so every datagram it sends comes back to it. Each one that
// comes back from its own socket is dropped and counted, once: every datagram the sender sent
// goes out exactly once, where without the guard one would go round without end.
void tst_RelayTool::loopBackDroppedAtRunTime() {
    const QTemporaryDir directory;
    const QString received = directory.filePath("received.pcap");
    const QString sent = directory.filePath("sent.pcap");
    const QString script =
        QStringLiteral(
            "ip link set lo up && ip link set lo multicast on && "
            "ip route add 224.0.0.0/4 dev lo || exit 77\n"
            "'%1' --listen 0.0.0.0:50001 --listen 239.1.1.1:50009 --to 239.1.1.1:50001 "
            "--record-in '%3' --record-out '%4' --quiet --duration 60 &\n"
            "relay=$!\n"
            "for i in $(seq 200); do grep -q ':C359 ' /proc/net/udp && break; sleep 0.05; "
            "done\n"
            "'%2' --format freed --rate 50 --duration 0.5 --to 127.0.0.1:50001 --quiet ||\n"
            "  { kill $relay; exit 78; }\n"
            // Every datagram round and back, dropped: nothing waits unread at 50001 any more.
            "for i in $(seq 600); do grep ':C351 ' /proc/net/udp | "
            "awk '{ split($5, q, \":\"); if (q[2] != \"00000000\") bad = 1 } END { exit bad }' "
            "&& break; sleep 0.05; done\n"
            "kill -TERM $relay; wait $relay || exit 79\n")
            .arg(relay_program, send_program, received, sent);
    QProcess shell;
    shell.start("unshare", {"--net", "sh", "-c", script});
    QVERIFY(shell.waitForFinished(120000));
    const QByteArray errors = shell.readAllStandardError();
    if (shell.exitCode() == 77 || errors.contains("unshare failed")) {
        QSKIP(qPrintable("no private network namespace here: " + errors.trimmed()));
    }
    QCOMPARE(shell.exitCode(), 0);

    const auto payloads = [](const QString& path) {
        std::vector<std::string> payloads;
        auto opened = capture::PcapReader::open(path.toStdString());
        auto& reader = std::get<capture::PcapReader>(opened);
        for (auto read = reader.next();
             const auto* datagram = std::get_if<capture::Datagram>(&read); read = reader.next()) {
            payloads.push_back(datagram->payload);
        }
        return payloads;
    };
    const std::vector<std::string> in = payloads(received);
    QVERIFY(in.size() >= 20);
    QVERIFY(payloads(sent) == in);
    QCOMPARE(QString::fromLatin1(errors),
             QStringLiteral("tracking-data-relay: %1 datagrams came back from the relay's own "
                            "socket and were dropped: a destination leads back to a --listen "
                            "address\n")
                 .arg(in.size()));
}

// The value faults of each kind, for every destination and for one in its --to, relayed from
// a capture offline (exact) or live: the relay's truth file has the values as received
// (ideal_*) and as sent, the sent ones show the fault, and the monitor judges what arrived
// against that file and passes. `checked`: the destination whose rows show it; empty, the
// one the run sends to; the others are sent what came, with no value fault (but where the
// options give every destination one).
void tst_RelayTool::valueFaultsAsTheTruthSays_data() {
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("relay_options");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<bool>("live");
    const QStringList text{"--format", "text"};
    const QString other = "127.0.0.1:47003";
    QTest::newRow("noise") << text << QStringList{"--noise", "pan=0.2,x=0.01", "--seed", "3"}
                           << "noise" << QString() << false;
    QTest::newRow("noise in --to")
        << text << QStringList{"--to", other + ",noise=pan=0.2/x=0.01,loss=0"} << "noise" << other
        << false;
    QTest::newRow("noise in --to in place of the option's")
        << text << QStringList{"--noise", "pan=0.2,x=0.01", "--to", other + ",noise=x=0.01"}
        << "noise of x alone" << other << false;
    QTest::newRow("quantize") << text << QStringList{"--quantize", "pan=0.25"} << "quantize"
                              << QString() << false;
    QTest::newRow("quantize in --to") << text << QStringList{"--to", other + ",quantize=pan=0.25"}
                                      << "quantize" << other << false;
    QTest::newRow("lost tracking, zero")
        << QStringList{"--format", "opentrackio"}
        << QStringList{"--lost-tracking", "20%,0.2", "--lost-values", "zero", "--seed", "2"}
        << "lost zero" << QString() << false;
    QTest::newRow("lost tracking, zero, in --to")
        << QStringList{"--format", "opentrackio"}
        << QStringList{"--to", other + ",lost-tracking=20%/0.2,lost-values=zero", "--seed", "2"}
        << "lost zero" << other << false;
    QTest::newRow("pose delay") << text << QStringList{"--pose-delay", "3"} << "pose 3 late"
                                << QString() << false;
    QTest::newRow("pose delay in --to")
        << text << QStringList{"--to", other + ",pose-delay=3"} << "pose 3 late" << other << false;
    QTest::newRow("pose delay re-timed") << text << QStringList{"--rate", "25", "--pose-delay", "3"}
                                         << "pose 3 late" << QString() << false;
    QTest::newRow("relocalise") << text << QStringList{"--relocalise", "5%,0.5", "--seed", "1"}
                                << "relocalise" << QString() << false;
    QTest::newRow("relocalise in --to, re-timed into opentrackio")
        << text << QStringList{"--to",     other + ",relocalise=5%/0.5",
                               "--rate",   "50",
                               "--format", "opentrackio",
                               "--seed",   "1"}
        << "relocalise" << other << false;
    QTest::newRow("noise, live") << text << QStringList{"--noise", "pan=0.2,x=0.01"} << "noise"
                                 << QString() << true;
}

void tst_RelayTool::valueFaultsAsTheTruthSays() {
    QFETCH(QStringList, input);
    QFETCH(QStringList, relay_options);
    QFETCH(QString, check);
    QFETCH(QString, checked);
    QFETCH(bool, live);
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const Chain run = through_the_relay(
        live, directory, truth,
        QStringList{"--duration", "3", "--move", "pan", "--move", "x", "--move", "foclen"} + input,
        relay_options);
    QCOMPARE(run.sender.exit_code, 0);
    QCOMPARE(run.relay.errors, QByteArray());
    QCOMPARE(run.relay.exit_code, 0);
    const QByteArray output = run.monitor.output;
    QCOMPARE(run.monitor.errors, QByteArray());
    QCOMPARE(run.monitor.exit_code, 0);
    const QJsonObject verdict = json_objects(output).back()["verdict"].toObject();
    QVERIFY2(!verdict["failed"].toBool(), output.right(2000).constData());
    QCOMPARE(verdict["unknown"].toInt(), 0);

    // The samples of the destination checked, in order; the others' carry no value fault.
    const std::string other = "127.0.0.1:47003";
    const std::string others_fault = check == "noise of x alone" ? "noise" : "";
    std::vector<std::map<std::string, std::string>> samples;
    for (auto& row : truth_rows(truth)) {
        const bool is_checked = checked.isEmpty() ? row.at("destination") != other
                                                  : row.at("destination") == checked.toStdString();
        if (row.at("message") != "sample") {
            continue;
        }
        if (is_checked) {
            samples.push_back(std::move(row));
        } else {
            QCOMPARE(row.at("value_fault"), others_fault);
        }
    }
    QVERIFY(samples.size() > 50);
    const auto value = [&](std::size_t i, const char* column) {
        return std::stod(samples.at(i).at(column));
    };
    const auto off = [&](std::size_t i, const char* channel) {
        return value(i, channel) - value(i, ("ideal_" + std::string(channel)).c_str());
    };
    if (check == "noise" || check == "noise of x alone") {
        // Sent less ideal has about the sigma asked, about 0 on average.
        for (const auto& [channel, sigma] :
             {std::pair{"pan", check == "noise" ? 0.2 : 0.0}, std::pair{"x", 0.01}}) {
            double sum = 0.0;
            double squares = 0.0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                sum += off(i, channel);
                squares += off(i, channel) * off(i, channel);
            }
            const auto n = double(samples.size());
            const double deviation = std::sqrt(squares / n - (sum / n) * (sum / n));
            QVERIFY2(std::fabs(deviation - sigma) <= 0.3 * sigma + 1e-12,
                     (channel + (" " + std::to_string(deviation))).c_str());
            QVERIFY(std::fabs(sum / n) < 0.5 * sigma + 1e-12);
        }
        QCOMPARE(samples.front().at("value_fault"), std::string("noise"));
    } else if (check == "quantize") {
        bool moved = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double steps = value(i, "pan") / 0.25;
            QVERIFY2(std::fabs(steps - std::round(steps)) < 1e-9, samples[i].at("pan").c_str());
            moved = moved || off(i, "pan") != 0.0;
            QCOMPARE(off(i, "x"), 0.0);
        }
        QVERIFY(moved);
    } else if (check == "lost zero") {
        std::size_t lost = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].at("value_fault") == "tracking lost: zero") {
                ++lost;
                QCOMPARE(value(i, "pan"), 0.0);
                QCOMPARE(value(i, "x"), 0.0);
                QVERIFY(value(i, "ideal_pan") != 0.0);
            } else {
                QCOMPARE(samples[i].at("value_fault"), std::string("none"));
                QCOMPARE(off(i, "pan"), 0.0);
            }
            QCOMPARE(off(i, "foclen"), 0.0);  // the lens goes on
        }
        QVERIFY2(lost > 0 && lost < samples.size() / 2, std::to_string(lost).c_str());
    } else if (check == "pose 3 late") {
        // The pose is that of 3 samples before, the lens that of now.
        for (std::size_t i = 3; i < samples.size(); ++i) {
            QCOMPARE(samples[i].at("value_fault"), std::string("pose 3 frames late"));
            QVERIFY(std::fabs(value(i, "pan") - value(i - 3, "ideal_pan")) < 1e-9);
            QVERIFY(std::fabs(value(i, "x") - value(i - 3, "ideal_x")) < 1e-9);
            QVERIFY(std::fabs(off(i, "foclen")) < 1e-9);
        }
        QVERIFY(value(10, "pan") != value(10, "ideal_pan"));
    } else if (check == "relocalise") {
        // An offset of at most the jump that holds from one relocalisation to the next.
        std::size_t relocalised = 0;
        double offset = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].at("value_fault").find("relocalised") != std::string::npos) {
                ++relocalised;
                offset = off(i, "pan");
            }
            QVERIFY2(std::fabs(off(i, "pan") - offset) < 1e-4, std::to_string(i).c_str());
            QVERIFY(std::fabs(off(i, "pan")) <= 0.5 + 1e-4);
            QVERIFY(std::fabs(off(i, "foclen")) < 1e-3);
        }
        QVERIFY(relocalised > 0);
        QVERIFY(offset != 0.0);
    } else {
        QFAIL(qPrintable("no check " + check));
    }
}

// Destinations that share a setting of the value faults share one stream and are sent the
// same bytes; another setting is another stream with bytes of its own; a destination with no
// value fault is sent every datagram as it came.
void tst_RelayTool::valueFaultsShareStreamsBySetting() {
    const QTemporaryDir directory;
    const std::vector<std::string> payloads =
        sender_payloads(directory, {"--format", "opentrackio", "--seed", "1"});
    const QString relayed = directory.filePath("relayed.pcap");
    const Finished run = run_to_end(
        relay_program,
        {"--read", directory.filePath("input.pcap"), "--write", relayed, "--to", "127.0.0.1:47001",
         "--to", "127.0.0.1:47002,noise=pan=0.1", "--to", "127.0.0.1:47003,noise=pan=0.1", "--to",
         "127.0.0.1:47004,noise=pan=0.2", "--seed", "5"});
    QCOMPARE(run.errors, QByteArray());
    QCOMPARE(run.exit_code, 0);
    std::map<std::uint16_t, std::vector<std::string>> sent;
    auto opened = capture::PcapReader::open(relayed.toStdString());
    auto& reader = std::get<capture::PcapReader>(opened);
    for (auto read = reader.next(); const auto* datagram = std::get_if<capture::Datagram>(&read);
         read = reader.next()) {
        sent[datagram->destination.port].push_back(datagram->payload);
    }
    QCOMPARE(sent.size(), std::size_t(4));
    QVERIFY(sent[47001] == payloads);
    QCOMPARE(sent[47002].size(), payloads.size());
    QVERIFY(sent[47002] == sent[47003]);
    QVERIFY(sent[47002] != sent[47004]);
    QVERIFY(sent[47002] != payloads);
}

QTEST_GUILESS_MAIN(tst_RelayTool)
#include "tst_relay_tool.moc"
