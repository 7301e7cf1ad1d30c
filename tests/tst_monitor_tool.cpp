// tracking-data-monitor as a process: fed by tracking-data-send and by hand-made datagrams.
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <map>
#include <set>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>

#include "CaptureFiles.h"
#include "LeapSecondLists.h"
#include "ToolProcess.h"
#include "TruthRows.h"
#include "UdpReceiver.h"
#include "capture/Datagram.h"
#include "capture/PcapWriter.h"
#include "wire/freed/Message.h"

using namespace std::chrono_literals;

namespace {

// The text format's fourth value, pan, a digit of it changed, so that the datagram still reads.
void edit_text_pan(std::string& bytes) {
    std::size_t at = bytes.find("PA ");
    for (int space = 0; space < 5; ++space) {
        at = bytes.find(' ', at + 1);
    }
    at = bytes.find_first_of("123456789", at);
    bytes[at] = bytes[at] == '1' ? '2' : '1';
}

// `datagrams` as the capture at `path`, in place of what it held.
void write_capture(const QString& path, const std::vector<capture::Datagram>& datagrams) {
    auto created = capture::PcapWriter::create(path.toStdString());
    auto& writer = std::get<capture::PcapWriter>(created);
    for (const capture::Datagram& datagram : datagrams) {
        QVERIFY(!writer.write(datagram));
    }
    QVERIFY(!writer.close());
}

// A row's identity as the truth file writes it: the camera, "source N", or the source id.
QString identity_text(const QJsonObject& identity) {
    if (identity.contains("camera")) {
        return QString::number(identity["camera"].toInt());
    }
    if (identity.contains("source_number")) {
        return "source " + QString::number(identity["source_number"].toInt());
    }
    return identity["source_id"].toString();
}

QByteArray parameters(std::uint64_t counter) {
    return text_datagram("PA 1 0.5 0.0 0.0 -45.0 nan -inf 30.0 0.0 0.0 0.01 1e-05 100.0 1.0 " +
                         QByteArray::number(qulonglong(counter)));
}

// A FreeD message of camera 7 with pan -256 degrees (0x800000) and the given checksum byte
// (0xE8 is the right one: 0x40 - (0xD1 + 0x07 + 0x80) modulo 256).
QByteArray freed_message(char checksum = '\xe8') {
    QByteArray message("\xd1\x07\x80\x00\x00", 5);
    message += QByteArray(23, '\0') + checksum;
    return message;
}

// The monitor's arguments that listen on `port` of 127.0.0.1, then `arguments`.
QStringList listening(std::uint16_t port, const QStringList& arguments) {
    return QStringList{"--listen", loopback(port)} + arguments;
}

// How a run of the sender through the monitor went.
struct Through {
    Finished sender;
    Finished monitor;
};

// The sender with `sending` into the monitor with `monitoring`. Live, on real sockets: the
// monitor listens first and is stopped once the sender has ended. Offline: the sender writes
// its capture on the virtual clock into `directory`, in no time, and the monitor reads it,
// where every figure is exact and nothing waits on a clock.
Through through_the_monitor(bool live, const QTemporaryDir& directory, const QStringList& sending,
                            const QStringList& monitoring) {
    if (live) {
        const std::uint16_t port = free_udp_port();
        RunningTool monitor;
        if (!monitor.start(monitor_program, listening(port, monitoring), port)) {
            return {{}, {-1, {}, "did not listen"}};
        }
        Finished sender = run_to_end(send_program, sending + QStringList{"--to", loopback(port)});
        return {std::move(sender), monitor.stop()};
    }
    const QString capture = directory.filePath("through.pcap");
    Finished sender = run_to_end(
        send_program, sending + QStringList{"--to", "127.0.0.1:47001", "--write", capture});
    return {std::move(sender),
            run_to_end(monitor_program, QStringList{"--read", capture} + monitoring)};
}

// Now on the clock of the kernel's receive times, in nanoseconds since 1970.
std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint32_t numeric_address(const char* text) {
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    return ntohl(address.s_addr);
}

// Whether the records' receive times never go back and all fall between `start` and `end`.
bool times_in_order_within(const std::vector<capture::Datagram>& datagrams, std::int64_t start,
                           std::int64_t end) {
    std::int64_t previous = start;
    for (const capture::Datagram& datagram : datagrams) {
        if (datagram.time_ns < previous || datagram.time_ns > end) {
            return false;
        }
        previous = datagram.time_ns;
    }
    return true;
}

// The last report about `source` in `format`.
QJsonObject last_report(const QList<QJsonObject>& reports, const QString& source,
                        const QString& format = "text") {
    QJsonObject last;
    for (const QJsonObject& report : reports) {
        if (report["source"].toString() == source &&
            report["identity"].toObject()["format"].toString() == format) {
            last = report;
        }
    }
    return last;
}

}  // namespace

class tst_MonitorTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void badCommandLine_data();
    void badCommandLine();
    void portInUse();
    void senderIntoMonitor();
    void senderRateIsNominal_data();
    void senderRateIsNominal();
    void heldValuesThroughTheMonitor();
    void formatsThroughTheMonitor_data();
    void formatsThroughTheMonitor();
    void opentrackioDetails_data();
    void opentrackioDetails();
    void multicastInPrivateNetwork_data();
    void multicastInPrivateNetwork();
    void defaultListenMeetsTheSender_data();
    void defaultListenMeetsTheSender();
    void listensOnAHostName();
    void unresolvedListenRefused();
    void reportsAsAsked_data();
    void reportsAsAsked();
    void malformedIsNamed_data();
    void malformedIsNamed();
    void sequenceRepeatsAndReordering();
    void tableShowsDatagramBytesEscaped_data();
    void tableShowsDatagramBytesEscaped();
    void recordsWhatTheSenderSent_data();
    void recordsWhatTheSenderSent();
    void recordsEveryDatagram_data();
    void recordsEveryDatagram();
    void recordRefusedBeforeListening();
    void recordingStopsOnAFullDisk();
    void readJudgesTheSendersCapture_data();
    void readJudgesTheSendersCapture();
    void readNamesTheDamageAfterTheFigures_data();
    void readNamesTheDamageAfterTheFigures();
    void truthJudgesALiveRun();
    void datagramsOfNoFormatAreOther_data();
    void datagramsOfNoFormatAreOther();
    void filterPortThatMatchesNothing();
    void framePhaseFromACapture_data();
    void framePhaseFromACapture();
    void phaseSentIsPhaseMeasured_data();
    void phaseSentIsPhaseMeasured();
    void freeRunWalksAFrame();
    void lockedPhaseLive();
    void freedCopiesAreDuplicates_data();
    void freedCopiesAreDuplicates();
    void expectationsNameTheStream_data();
    void expectationsNameTheStream();
    void timestampOffsetThroughTheMonitor_data();
    void timestampOffsetThroughTheMonitor();
    void valueFaultsJudgedOnTheValuesSent_data();
    void valueFaultsJudgedOnTheValuesSent();
    void valueFaultsMeasured_data();
    void valueFaultsMeasured();
    void valueFaultWithNothingToShowSaysWhy();

private:
    // The list the tools take TAI-UTC from where the kernel does not know it.
    const CurrentLeapSecondList _current_list;
};

// The runs' stderr must not depend on how old this machine's tzdata is.
void tst_MonitorTool::initTestCase() { _current_list.use_for_tools(); }

void tst_MonitorTool::badCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("port above range")
        << QStringList{"--listen", "70000"}
        << QByteArray("--listen: port \"70000\" in \"70000\" is outside 1-65535");
    QTest::newRow("port zero") << QStringList{"--listen", "127.0.0.1:0"}
                               << QByteArray(
                                      "--listen: port \"0\" in \"127.0.0.1:0\" is outside "
                                      "1-65535");
    QTest::newRow("host name and no port")
        << QStringList{"--listen", "localhost:"}
        << QByteArray("--listen: port \"\" in \"localhost:\" is not a number from 1 to 65535");
    QTest::newRow("no host before the colon")
        << QStringList{"--listen", ":5000"} << QByteArray("--listen: \":5000\" is not HOST:PORT");
    QTest::newRow("missing port") << QStringList{"--listen"}
                                  << QByteArray("--listen: needs a value, [HOST:]PORT");
    QTest::newRow("zero duration")
        << QStringList{"--duration", "0"}
        << QByteArray("--duration: duration \"0\" is not a number of seconds above zero");
    QTest::newRow("duration given twice")
        << QStringList{"--duration", "1", "--duration", "2"}
        << QByteArray("--duration: given more than once; it takes one value");
    QTest::newRow("unknown option")
        << QStringList{"--table"} << QByteArray("--table: unknown option");
    QTest::newRow("misspelt option")
        << QStringList{"--quite"} << QByteArray("--quite: unknown option; did you mean --quiet?");
    QTest::newRow("unknown short option") << QStringList{"-z"} << QByteArray("-z: unknown option");
    QTest::newRow("port of a host name not a number")
        << QStringList{"--listen", "5000", "--listen", "localhost:http"}
        << QByteArray(
               "--listen: port \"http\" in \"localhost:http\" is not a number from 1 to 65535");
    QTest::newRow("interface with only unicast ports")
        << QStringList{"--listen", "5000", "--listen", "127.0.0.1:5001", "--interface", "127.0.0.1"}
        << QByteArray("--interface: no multicast group is listened to");
    QTest::newRow("interface with the text default")
        << QStringList{"--interface", "127.0.0.1"}
        << QByteArray("--interface: no multicast group is listened to");
    QTest::newRow("interface with the freed default")
        << QStringList{"--format", "freed", "--interface", "127.0.0.1"}
        << QByteArray("--interface: no multicast group is listened to");
    QTest::newRow("unknown protocol version")
        << QStringList{"--protocol-version", "1.1"}
        << QByteArray("--protocol-version: \"1.1\" is not auto, 1.0.1 or 1.0.0");
    QTest::newRow("read while listening")
        << QStringList{"--read", "run.pcap", "--listen", "5000"}
        << QByteArray("--listen: nothing is listened to with --read");
    QTest::newRow("read for a while")
        << QStringList{"--read", "run.pcap", "--duration", "1"}
        << QByteArray("--duration: nothing is listened to with --read");
    QTest::newRow("filter port without a capture")
        << QStringList{"--filter-port", "5000"}
        << QByteArray("--filter-port: it filters --read's capture");
    QTest::newRow("listen given twice") << QStringList{"--listen", "47001", "--listen", "47001"}
                                        << QByteArray("--listen: \"47001\" given twice");
    QTest::newRow("listen twice, spelt two ways")
        << QStringList{"--listen", "127.0.0.1:47001", "--listen", "47001"}
        << QByteArray(
               "--listen: \"127.0.0.1:47001\" and \"47001\" are 127.0.0.1:47001, given twice");
    QTest::newRow("loss allowed without a truth file")
        << QStringList{"--allow-loss", "5"}
        << QByteArray("--allow-loss: it is an allowance of --truth's verdict");
    QTest::newRow("loss allowed above all")
        << QStringList{"--read", "run.pcap", "--truth", "truth.csv", "--allow-loss", "101"}
        << QByteArray("--allow-loss: \"101\" is not a number from 0 to 100");
    QTest::newRow("loss allowed below none")
        << QStringList{"--read", "run.pcap", "--truth", "truth.csv", "--allow-loss", "-1"}
        << QByteArray("--allow-loss: \"-1\" is not a number from 0 to 100");
    QTest::newRow("capture that is not there")
        << QStringList{"--read", "/nonexistent/run.pcap"}
        << QByteArray(
               "--read: cannot read /nonexistent/run.pcap: /nonexistent/run.pcap: No such "
               "file or directory");
    QTest::newRow("receiver delay without frame rate")
        << QStringList{"--receiver-delay", "2ms"}
        << QByteArray("--receiver-delay: it reads --frame-rate's ticks");
    QTest::newRow("receiver delay beyond a second")
        << QStringList{"--frame-rate", "25", "--receiver-delay", "1.5s"}
        << QByteArray("--receiver-delay: \"1.5s\" is not a duration from 0 to 1 s");
    QTest::newRow("frame rate below 1")
        << QStringList{"--frame-rate", "1/2"}
        << QByteArray(
               "--frame-rate: \"1/2\" is not a frame rate of at least 1 per second whose "
               "fraction's denominator is at most 1000000");
    QTest::newRow("frame rate that is no rate")
        << QStringList{"--frame-rate", "fast"}
        << QByteArray(
               "--frame-rate: rate \"fast\" is not a decimal such as 59.94 or a fraction "
               "N/D");
    QTest::newRow("truth file that is not there")
        << QStringList{"--read", "/nonexistent/run.pcap", "--truth", "/nonexistent/truth.csv"}
        << QByteArray("--truth: cannot read \"/nonexistent/truth.csv\"");
}

void tst_MonitorTool::badCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const Finished refused = run_to_end(monitor_program, arguments);
    QCOMPARE(refused.errors, "tracking-data-monitor: " + message + "\n");
    QCOMPARE(refused.exit_code, 2);
    QCOMPARE(refused.output, QByteArray());
}

void tst_MonitorTool::portInUse() {
    const UdpReceiver taken;
    const Finished refused =
        run_to_end(monitor_program, {"--listen", QString::number(taken.port())});
    QCOMPARE(refused.errors, "tracking-data-monitor: --listen: cannot listen on " +
                                 loopback(taken.port()).toLatin1() + ": Address already in use\n");
    QCOMPARE(refused.exit_code, 2);
}

// The sender's two seconds seen by the monitor: about fifty parameters messages and one
// constants message per second, every counter in turn, nothing malformed.
void tst_MonitorTool::senderIntoMonitor() {
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program, listening(port, {"--json", "--duration", "6"}), port));
    QCOMPARE(
        run_to_end(send_program, {"--duration", "2", "--to", loopback(port), "--move", "pan=10:20"})
            .exit_code,
        0);
    const Finished ended = monitor.wait();
    const QByteArray output = ended.output;
    QCOMPARE(ended.exit_code, 0);

    const QList<QJsonObject> reports = json_objects(output);
    QVERIFY2(reports.size() >= 3, output.constData());
    int most_parameters_per_second = 0;
    int most_constants_per_second = 0;
    for (const QJsonObject& report : reports) {
        QCOMPARE(report["listen"].toString(), loopback(port));
        QCOMPARE(report["source"].toString(), reports.front()["source"].toString());
        most_parameters_per_second =
            std::max(most_parameters_per_second, report["samples_per_s"].toInt());
        most_constants_per_second =
            std::max(most_constants_per_second, report["constants_per_s"].toInt());
    }
    QVERIFY2(most_parameters_per_second >= 35 && most_parameters_per_second <= 80,
             output.constData());
    QVERIFY2(most_constants_per_second >= 1 && most_constants_per_second <= 2, output.constData());

    const QJsonObject& last = reports.back();
    const int parameters_total = last["samples_total"].toInt();
    QVERIFY2(parameters_total >= 75 && parameters_total <= 150, output.constData());
    QVERIFY(last["constants_total"].toInt() >= 1 && last["constants_total"].toInt() <= 3);
    const QJsonObject sequence = last["sequence"].toObject();
    QCOMPARE(sequence["last"].toInt(), parameters_total - 1);
    QCOMPARE(sequence["repeats"].toInt(), 0);
    QCOMPARE(sequence["reordered"].toInt(), 0);
    QCOMPARE(sequence["lost"].toInt(), 0);
    QCOMPARE(sequence["backwards_jumps"].toInt(), 0);
    QCOMPARE(last["malformed"].toObject()["count"].toInt(), 0);
    const double median = last["interval_ms"].toObject()["median"].toDouble();
    QVERIFY2(median >= 5 && median <= 60, QByteArray::number(median));

    const QJsonObject values = last["values"].toObject();
    QCOMPARE(values.size(), 13);
    QVERIFY(values["pan"].toDouble() >= 10.0 && values["pan"].toDouble() <= 20.0);
    QCOMPARE(values["foclen"].toDouble(), 0.0);  // not moving: held at 0.0
}

void tst_MonitorTool::senderRateIsNominal_data() {
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::addColumn<bool>("live");  // on real sockets; else the sender's capture, read back
    QTest::newRow("59.94") << "59.94"
                           << "59.94 (60000/1001)" << 60000 << 1001 << true;
    QTest::newRow("60") << "60"
                        << "60 (60/1)" << 60 << 1 << false;
    QTest::newRow("23.976") << "23.976"
                            << "23.976 (24000/1001)" << 24000 << 1001 << false;
}

// A few seconds of the sender at a video rate: the monitor names the rate, tells 59.94 from
// 60, and measures it within its tolerance of 300 ppm.
void tst_MonitorTool::senderRateIsNominal() {
    QFETCH(QString, rate);
    QFETCH(QString, text);
    QFETCH(int, num);
    QFETCH(int, den);
    QFETCH(bool, live);
    const QTemporaryDir directory;
    const Through run =
        through_the_monitor(live, directory, {"--duration", "4", "--rate", rate}, {"--json"});
    QCOMPARE(run.sender.exit_code, 0);
    const QByteArray output = run.monitor.output;
    QCOMPARE(run.monitor.exit_code, 0);

    const QList<QJsonObject> reports = json_objects(output);
    QVERIFY2(!reports.isEmpty(), output.constData());
    const QJsonObject& last = reports.back();
    const QJsonObject nominal = last["rate"].toObject()["nominal"].toObject();
    QVERIFY2(nominal["text"].toString() == text, output.right(1000).constData());
    QCOMPARE(nominal["num"].toInt(), num);
    QCOMPARE(nominal["den"].toInt(), den);
    const double drift = last["rate"].toObject()["drift_ppm"].toDouble(1e9);
    QVERIFY2(std::fabs(drift) <= 300.0, QByteArray::number(drift));
    const QJsonObject jitter = last["jitter_ms"].toObject();
    QVERIFY(jitter["p50"].toDouble(-1) >= 0.0);
    QVERIFY(jitter["p95"].toDouble() >= jitter["p50"].toDouble());
    QVERIFY(jitter["p99"].toDouble() >= jitter["p95"].toDouble());
    QVERIFY(jitter["max"].toDouble() >= jitter["p99"].toDouble());
}

// Values held with --set reach the monitor's JSON as the very texts that read back to the
// same doubles.
void tst_MonitorTool::heldValuesThroughTheMonitor() {
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program, listening(port, {"--json"}), port));
    QCOMPARE(run_to_end(send_program, {"--duration", "1", "--to", loopback(port), "--set",
                                       "pan=0.30000000000000004", "--set", "x=-0.0", "--set",
                                       "k1=5e-324", "--set", "focdist=1.7976931348623157e308"})
                 .exit_code,
             0);
    const Finished ended = monitor.stop();
    QCOMPARE(ended.exit_code, 0);
    const QByteArray output = ended.output;
    const QByteArray last = output.trimmed().split('\n').back();
    for (const char* value : {"\"pan\":0.30000000000000004", "\"x\":-0.0", "\"k1\":5e-324",
                              "\"focdist\":1.7976931348623157e+308"}) {
        QVERIFY2(last.contains(value), last.constData());
    }
}

void tst_MonitorTool::formatsThroughTheMonitor_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<bool>("live");  // on real sockets; else the sender's capture, read back
    const QStringList held{"--set", "pan=-179.99",  "--set", "tilt=90",   "--set", "x=-1.25",
                           "--set", "z=0.001",      "--set", "foclen=55", "--set", "focdist=2500",
                           "--set", "aperture=0.5", "--set", "k1=0.125",  "--set", "cx=0.5"};
    QTest::newRow("freed, two cameras")
        << QStringList{"--format",  "freed", "--profile",   "12bit-iris",
                       "--cameras", "2",     "--camera-id", "7"} +
               held
        << "freed" << QStringList{"7", "8"} << false;
    QTest::newRow("opentrackio json, two sources")
        << QStringList{"--format",        "opentrackio", "--cameras", "2",
                       "--source-number", "7",           "--rate",    "59.94"} +
               held
        << "opentrackio" << QStringList{"source 7", "source 8"} << false;
    QTest::newRow("opentrackio cbor in segments of 100 bytes")
        << QStringList{"--format", "opentrackio", "--encoding", "cbor",   "--segment-size",
                       "100",      "--rate",      "59.94",      "--move", "roll"} +
               held
        << "opentrackio" << QStringList{"source 1"} << true;
    QTest::newRow("opentrackio 1.0.0 json")
        << QStringList{"--format", "opentrackio", "--protocol-version",
                       "1.0.0",    "--rate",      "59.94"} +
               held
        << "opentrackio" << QStringList{"source 1"} << false;
    QTest::newRow("opentrackio 1.0.0 cbor in segments of 100 bytes")
        << QStringList{"--format",       "opentrackio", "--protocol-version",
                       "1.0.0",          "--encoding",  "cbor",
                       "--segment-size", "100",         "--rate",
                       "59.94",          "--move",      "roll"} +
               held
        << "opentrackio" << QStringList{"source 1"} << false;
}

// Each format from the sender with held values: one row per camera or source, and every
// decoded value and encoder reading the one the truth file says a correct receiver reads.
void tst_MonitorTool::formatsThroughTheMonitor() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, format);
    QFETCH(QStringList, identities);
    QFETCH(bool, live);
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const Through run = through_the_monitor(
        live, directory, arguments + QStringList{"--duration", "1.5", "--truth", truth},
        {"--json"});
    QCOMPARE(run.sender.errors, QByteArray());
    QCOMPARE(run.sender.exit_code, 0);
    const QByteArray output = run.monitor.output;
    QCOMPARE(run.monitor.exit_code, 0);

    std::map<QString, std::map<std::string, std::string>> last_row;  // per identity
    for (auto& row : truth_rows(truth)) {
        if (row.at("segment") == "0") {
            last_row[QString::fromStdString(row.at("identity"))] = row;
        }
    }
    QCOMPARE(int(last_row.size()), identities.size());

    const QList<QJsonObject> reports = json_objects(output);
    for (const QString& identity : identities) {
        QVERIFY2(last_row.count(identity) == 1, qPrintable(identity));
        const auto& row = last_row.at(identity);
        QJsonObject report;
        for (const QJsonObject& candidate : reports) {
            if (identity_text(candidate["identity"].toObject()) == identity) {
                report = candidate;
            }
        }
        QCOMPARE(report["identity"].toObject()["format"].toString(), format);
        QVERIFY(report["samples_total"].toInt() >= 30);
        QCOMPARE(report["malformed"].toObject()["count"].toInt(), 0);
        const QJsonObject values = report["values"].toObject();
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            const QString name = QString::fromUtf8(core::channels[c].name.data(),
                                                   int(core::channels[c].name.size()));
            const std::string& truth_value = row.at(name.toStdString());
            if (truth_value.empty()) {
                QVERIFY2(values[name].isNull(), qPrintable(name));
            } else if (name != "roll") {  // roll moves, and the last report may lag a sample
                QCOMPARE(values[name].toDouble(), std::stod(truth_value));
            }
        }
        const QJsonObject encoders = report["encoders"].toObject();
        for (const char* name : {"zoom", "focus", "iris"}) {
            const std::string& truth_value = row.at(name);
            if (truth_value.empty()) {
                QVERIFY2(encoders[name].isNull(), name);
            } else {
                QCOMPARE(encoders[name].toDouble(), std::stod(truth_value));
            }
        }
        if (!row.at("user_bits").empty()) {
            QCOMPARE(report["user_bits"].toInt(), std::stoi(row.at("user_bits")));
        }
    }
}

void tst_MonitorTool::opentrackioDetails_data() {
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("transforms");  // of the last sample, by id
    QTest::addColumn<QString>("lens");        // a field of it beyond the channels; "" for none
    QTest::addColumn<bool>("synchronization");
    QTest::addColumn<bool>("declared");  // whether it declares its rate
    QTest::newRow("every field") << "all"
                                 << "Crane base > Crane arm > Camera"
                                 << "fStop" << true << true;
    QTest::newRow("the recommended") << "recommended"
                                     << "Camera"
                                     << "distortion" << false << true;
    QTest::newRow("the fewest") << "minimal"
                                << "-"
                                << "" << false << false;
}

// What an OpenTrackIO sample says beyond the channels reaches the monitor's report as objects:
// its transforms and the pose they compose, its other lens fields, its synchronisation and its
// timing with the rate it declares against the one measured; none of it is malformed.
void tst_MonitorTool::opentrackioDetails() {
    QFETCH(QString, fields);
    QFETCH(QString, transforms);
    QFETCH(QString, lens);
    QFETCH(bool, synchronization);
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program, listening(port, {"--json"}), port));
    QCOMPARE(run_to_end(send_program, {"--format", "opentrackio", "--fields", fields, "--seed", "3",
                                       "--duration", "1", "--to", loopback(port)})
                 .errors,
             QByteArray());
    const Finished ended = monitor.stop();
    QCOMPARE(ended.exit_code, 0);
    const QList<QJsonObject> reports = json_objects(ended.output);
    QVERIFY(!reports.isEmpty());
    const QJsonObject& report = reports.back();
    QCOMPARE(report["malformed"].toObject()["count"].toInt(), 0);
    QStringList ids;
    for (const QJsonValue transform : report["transforms"].toArray()) {
        ids << transform.toObject().value("id").toString("-");
    }
    QCOMPARE(ids.join(" > "), transforms);
    // The camera is the last transform in every row.
    QCOMPARE(report["pose"].toObject()["through"].toString(), transforms);
    QCOMPARE(report["lens"].isNull(), lens.isEmpty());
    QVERIFY(lens.isEmpty() || report["lens"].toObject().contains(lens));
    QCOMPARE(report["synchronization"].toObject().contains("ptp"), synchronization);
    QFETCH(bool, declared);
    const QJsonObject rate = report["declared_rate"].toObject();
    QCOMPARE(!rate.isEmpty(), declared);
    if (declared) {
        QCOMPARE(rate["num"].toInt(), 24000);  // the format's default rate, 23.976
        QCOMPARE(rate["denom"].toInt(), 1001);
        QVERIFY(std::abs(rate["measured_drift_ppm"].toDouble()) < 1000);
        QCOMPARE(report["timing"].toObject()["sampleRate"].toObject()["num"].toInt(), 24000);
    }
}

void tst_MonitorTool::multicastInPrivateNetwork_data() {
    QTest::addColumn<QString>("sender_options");
    QTest::addColumn<QString>("monitor_options");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("reason");  // every datagram refused for it; empty: none
    QTest::newRow("json to its group") << "--source-number 3"
                                       << ""
                                       << "239.135.1.3"
                                       << "";
    QTest::newRow("cbor in segments") << "--source-number 200 --encoding cbor --segment-size 300"
                                      << ""
                                      << "239.135.1.200"
                                      << "";
    QTest::newRow("first release's group and checksum")
        << "--source-number 3 --protocol-version 1.0.0"
        << ""
        << "235.135.1.3"
        << "";
    QTest::newRow("first release's, read as 1.0.1") << "--source-number 3 --protocol-version 1.0.0"
                                                    << "--protocol-version 1.0.1"
                                                    << "235.135.1.3"
                                                    << "checksum_1_0_0";
}

// OpenTrackIO to its standard multicast group, inside a network namespace of the test's own
// whose only interface is loopback: the monitor joins the group and reads every sample.
void tst_MonitorTool::multicastInPrivateNetwork() {
    QFETCH(QString, sender_options);
    QFETCH(QString, monitor_options);
    QFETCH(QString, group);
    QFETCH(QString, reason);
    const QString script =
        QStringLiteral(
            "ip link set lo up && ip link set lo multicast on && "
            "ip route add 224.0.0.0/4 dev lo || exit 77\n"
            "'%1' --json --listen %3:55555 %5 --duration 30 &\n"
            "monitor=$!\n"
            "for i in $(seq 200); do grep -q ':D903 ' /proc/net/udp && break; sleep 0.05; done\n"
            "'%2' --format opentrackio %4 --duration 1.5 --quiet || { kill $monitor; exit 78; }\n"
            // Ended once the sender has: it reads what still waits in its socket first.
            "kill -TERM $monitor; wait $monitor\n")
            .arg(monitor_program, send_program, group, sender_options, monitor_options);
    QProcess shell;
    shell.start("unshare", {"--net", "sh", "-c", script});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray errors = shell.readAllStandardError();
    if (shell.exitCode() == 77 || errors.contains("unshare failed")) {
        QSKIP(qPrintable("no private network namespace here: " + errors.trimmed()));
    }
    QCOMPARE(shell.exitCode(), reason.isEmpty() ? 0 : 1);
    const QByteArray output = shell.readAllStandardOutput();
    const QList<QJsonObject> reports = json_objects(output);
    QVERIFY2(!reports.isEmpty(), output.constData());
    QJsonObject samples;
    QJsonObject refused;
    for (const QJsonObject& report : reports) {
        QCOMPARE(report["listen"].toString(), group + ":55555");
        (identity_text(report["identity"].toObject()).isEmpty() ? refused : samples) = report;
    }
    if (reason.isEmpty()) {
        QVERIFY2(samples["samples_total"].toInt() >= 30, output.constData());
        QCOMPARE(samples["sequence"].toObject()["lost"].toInt(), 0);
        QCOMPARE(samples["malformed"].toObject()["count"].toInt(), 0);
    } else {
        const QJsonObject malformed = refused["malformed"].toObject();
        QVERIFY2(malformed["by_reason"].toObject()[reason].toInt() >= 30, output.constData());
        QCOMPARE(malformed["by_reason"].toObject().size(), 1);
        QVERIFY(samples.isEmpty());
    }
}

void tst_MonitorTool::defaultListenMeetsTheSender_data() {
    QTest::addColumn<QString>("format");  // of both; empty: neither names one
    QTest::addColumn<QString>("listen");  // where the monitor must listen
    QTest::newRow("text") << ""
                          << "127.0.0.1:60001";
    QTest::newRow("freed") << "freed"
                           << "127.0.0.1:40000";
    QTest::newRow("opentrackio") << "opentrackio"
                                 << "239.135.1.1:55555";
}

// The sender and the monitor given the same --format and no address meet: the monitor listens
// where the sender sends by default, a multicast group included. Inside a network namespace
// of the test's own, whose only interface is loopback, so that fixed ports are free.
void tst_MonitorTool::defaultListenMeetsTheSender() {
    QFETCH(QString, format);
    QFETCH(QString, listen);
    const QString format_option = format.isEmpty() ? QString() : "--format " + format;
    const QString port_hex =
        QStringLiteral("%1").arg(listen.section(':', 1).toUInt(), 4, 16, QChar('0')).toUpper();
    const QString script =
        QStringLiteral(
            "ip link set lo up && ip link set lo multicast on && "
            "ip route add 224.0.0.0/4 dev lo || exit 77\n"
            "'%1' --json %3 --duration 30 &\n"
            "monitor=$!\n"
            "for i in $(seq 200); do grep -q ':%4 ' /proc/net/udp && break; sleep 0.05; done\n"
            "'%2' %3 --duration 1.5 --quiet || { kill $monitor; exit 78; }\n"
            // Ended once the sender has: it reads what still waits in its socket first.
            "kill -TERM $monitor; wait $monitor\n")
            .arg(monitor_program, send_program, format_option, port_hex);
    QProcess shell;
    shell.start("unshare", {"--net", "sh", "-c", script});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray errors = shell.readAllStandardError();
    if (shell.exitCode() == 77 || errors.contains("unshare failed")) {
        QSKIP(qPrintable("no private network namespace here: " + errors.trimmed()));
    }
    QCOMPARE(errors, QByteArray());
    QCOMPARE(shell.exitCode(), 0);
    const QByteArray output = shell.readAllStandardOutput();
    const QList<QJsonObject> reports = json_objects(output);
    QVERIFY2(!reports.isEmpty(), output.constData());
    for (const QJsonObject& report : reports) {
        QCOMPARE(report["listen"].toString(), listen);
        QCOMPARE(report["identity"].toObject()["format"].toString(),
                 format.isEmpty() ? "text" : format);
    }
    QVERIFY2(reports.back()["samples_total"].toInt() >= 30, output.constData());
    QCOMPARE(reports.back()["malformed"].toObject()["count"].toInt(), 0);
}

// A host name is looked up once, at the start: localhost is 127.0.0.1, from the hosts file.
void tst_MonitorTool::listensOnAHostName() {
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program,
                          {"--json", "--listen", "localhost:" + QString::number(port)}, port));
    const UdpSender source;
    source.send(parameters(0), port);
    const Finished ended = monitor.stop();
    QCOMPARE(ended.exit_code, 0);
    const QJsonObject report = last_report(json_objects(ended.output), source.source());
    QCOMPARE(report["listen"].toString(), loopback(port));
    QCOMPARE(report["samples_total"].toInt(), 1);
}

// A name that does not resolve is refused before anything is bound. Inside a network
// namespace of the test's own, so the lookup leaves the machine no more than a datagram does.
void tst_MonitorTool::unresolvedListenRefused() {
    const QString script =
        QStringLiteral("'%1' --listen 5000 --listen nosuch.invalid:5001\n").arg(monitor_program);
    QProcess shell;
    shell.start("unshare", {"--net", "sh", "-c", script});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray errors = shell.readAllStandardError();
    if (errors.contains("unshare failed")) {
        QSKIP(qPrintable("no private network namespace here: " + errors.trimmed()));
    }
    QCOMPARE(errors, QByteArray("tracking-data-monitor: --listen: host \"nosuch.invalid\" does "
                                "not resolve to an IPv4 address\n"));
    QCOMPARE(shell.exitCode(), 2);
    QCOMPARE(shell.readAllStandardOutput(), QByteArray());
}

void tst_MonitorTool::reportsAsAsked_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("reports");  // -1: one a second, so at least two
    QTest::newRow("json, summary") << QStringList{"--json", "--summary"} << 1;
    QTest::newRow("json") << QStringList{"--json"} << -1;
    QTest::newRow("table, summary") << QStringList{"--summary"} << 1;
    QTest::newRow("table") << QStringList{} << -1;
    QTest::newRow("json, quiet") << QStringList{"--json", "--quiet"} << 0;
    QTest::newRow("table, quiet") << QStringList{"-q"} << 0;
    QTest::newRow("quiet over summary") << QStringList{"--summary", "--quiet"} << 0;
}

// Datagrams before and after the first reports fell due: with --summary one report comes, at
// the end, and it counts them all; with --quiet nothing reaches stdout at all.
void tst_MonitorTool::reportsAsAsked() {
    QFETCH(QStringList, arguments);
    QFETCH(int, reports);
    const bool json = arguments.contains("--json");
    const auto printed_in = [json](const QByteArray& output) {
        return json ? int(json_objects(output).size())
                    : int(output.count("tracking-data-monitor "));
    };
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program, listening(port, arguments), port));
    const UdpSender source;
    source.send(parameters(0), port);
    // The reports fall due once a second; the second datagram comes after two of them.
    QByteArray output;
    if (reports < 0) {
        // Printed as they fall due: the second one printed is the event to wait for.
        QElapsedTimer waited;
        waited.start();
        while (printed_in(output) < 2 && waited.elapsed() < 30000) {
            monitor.process().waitForReadyRead(1000);
            output += monitor.process().readAllStandardOutput();
        }
    } else {
        // Held back or never printed, which is what is checked: nothing shows that they fell
        // due, so the wait is their period and a half.
        QTest::qWait(2500);
    }
    source.send(parameters(1), port);
    const Finished ended = monitor.stop();
    QCOMPARE(ended.exit_code, 0);
    output += ended.output;
    if (reports == 0) {
        QCOMPARE(output, QByteArray());
        return;
    }
    const int printed = printed_in(output);
    if (reports > 0) {
        QCOMPARE(printed, reports);
    } else {
        QVERIFY2(printed >= 2, output.constData());
    }
    if (json) {
        QCOMPARE(last_report(json_objects(output), source.source())["samples_total"].toInt(), 2);
    } else {
        QVERIFY2(output.contains("sequence 1"), output.constData());
    }
}

void tst_MonitorTool::malformedIsNamed_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("format");
    QTest::newRow("bad prefix") << QByteArray("DMC02\0PA\0", 9) << "bad_prefix"
                                << "begins with \"DMC02\\x00\", not \"DMC01\\x00\""
                                << "text";
    QTest::newRow("missing NUL") << parameters(0).chopped(1) << "missing_nul"
                                 << "no NUL ends the message"
                                 << "text";
    QTest::newRow("trailing bytes") << parameters(0) + "\x1b[2J"
                                    << "trailing_bytes"
                                    << "the NUL that ends the message is followed by "
                                       "\"\\x1b[2J\""
                                    << "text";
    QTest::newRow("unknown type") << text_datagram("P\x1b]0;owned\x07\xc3\xa9") << "unknown_type"
                                  << "type \"P\\x1b]0;owned\\x07\\xc3\\xa9\" is neither \"CA\" "
                                     "nor \"PA\""
                                  << "text";
    QTest::newRow("bad separator")
        << text_datagram("CA 1920  1080 0 0 0 0 9.6 5.4 0 0") << "bad_separator"
        << "item 3 is empty: items are separated by one space"
        << "text";
    QTest::newRow("wrong item count")
        << text_datagram("CA 1920 1080 0 0 0 0 9.6 5.4 0") << "wrong_item_count"
        << "CA has 10 items, not 11"
        << "text";
    QTest::newRow("wrong fixed item")
        << text_datagram("CA 1920 1080 0 0 1 0 9.6 5.4 0 0") << "wrong_fixed_item"
        << "item 6 is \"1\", not \"0\""
        << "text";
    QTest::newRow("bad number") << text_datagram("CA 1920 1080 0 0 0 0 9.60 5.4 0 0")
                                << "bad_number"
                                << "item 8 \"9.60\" is not written as \"9.6\""
                                << "text";
    QTest::newRow("bad counter") << parameters(7).replace(" 7\0", 3, " 07\0", 4) << "bad_counter"
                                 << "item 16 \"07\" has a leading zero"
                                 << "text";
    QTest::newRow("freed 28 bytes")
        << freed_message().left(28) << "wrong_length"
        << "is 28 bytes, not 29: \"\\xd1\\x07\\x80" + QString("\\x00").repeated(25) + "\""
        << "freed";
    QTest::newRow("freed 30 bytes")
        << freed_message() + '\0' << "wrong_length"
        << "is 30 bytes, not 29: \"\\xd1\\x07\\x80" + QString("\\x00").repeated(25) + "\\xe8\\x00\""
        << "freed";
    QTest::newRow("freed bad checksum") << freed_message('\x70') << "bad_checksum"
                                        << "checksum byte 0x70 is not 0xe8 in \"\\xd1\\x07\\x80" +
                                               QString("\\x00").repeated(25) + "p\""
                                        << "freed";
    QTest::newRow("freed forced on text") << QByteArray("--format freed") << "wrong_length"
                                          << "is 14 bytes, not 29: \"--format freed\""
                                          << "freed";
}

// One hand-made datagram after a good one: exit status 1, the reason and its detail in the
// JSON, and no byte of it unescaped.
void tst_MonitorTool::malformedIsNamed() {
    QFETCH(QByteArray, datagram);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(QString, format);
    const bool forced = datagram.startsWith("--format");
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(
        monitor_program,
        listening(port, forced ? QStringList{"--json", "--format", format} : QStringList{"--json"}),
        port));
    const UdpSender source;
    if (!forced) {
        source.send(parameters(0), port);
    }
    source.send(datagram, port);
    const Finished ended = monitor.stop();
    const QByteArray output = ended.output;
    QCOMPARE(ended.exit_code, 1);

    QCOMPARE(first_unsafe_byte(output), -1);
    const QJsonObject report = last_report(json_objects(output), source.source(), format);
    QCOMPARE(report["samples_total"].toInt(), format == "text" ? 1 : 0);
    const QJsonObject malformed = report["malformed"].toObject();
    QCOMPARE(malformed["count"].toInt(), 1);
    QCOMPARE(malformed["by_reason"].toObject()[reason].toInt(), 1);
    QCOMPARE(malformed["last_reason"].toString(), reason);
    QCOMPARE(malformed["last_detail"].toString(), detail);
}

void tst_MonitorTool::sequenceRepeatsAndReordering() {
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program, listening(port, {"--json"}), port));
    const UdpSender source;
    for (const std::uint64_t counter : {0, 1, 1, 4, 2, 3}) {
        source.send(parameters(counter), port);
    }
    source.send(text_datagram("CA 1920 1080 0 0 0 0 9.6 5.4 0 0"), port);
    const Finished ended = monitor.stop();
    const QByteArray output = ended.output;
    QCOMPARE(ended.exit_code, 0);

    const QJsonObject report = last_report(json_objects(output), source.source());
    QCOMPARE(report["samples_total"].toInt(), 6);
    QCOMPARE(report["constants_total"].toInt(), 1);
    // 2 and 3 came after 4: reordered, not lost; nothing went back beyond the window.
    const QJsonObject sequence = report["sequence"].toObject();
    QCOMPARE(sequence["last"].toInt(), 4);
    QCOMPARE(sequence["repeats"].toInt(), 1);
    QCOMPARE(sequence["reordered"].toInt(), 2);
    QCOMPARE(sequence["lost"].toInt(), 0);
    QCOMPARE(sequence["pending"].toInt(), 0);
    QCOMPARE(sequence["backwards_jumps"].toInt(), 0);
    const QJsonObject values = report["values"].toObject();
    QCOMPARE(values["x"].toDouble(), 0.5);
    QCOMPARE(values["pan"].toDouble(), -45.0);
    QCOMPARE(values["foclen"].toDouble(), 30.0);
    QCOMPARE(values["k2"].toDouble(), 1e-05);
    QCOMPARE(values["focdist"].toDouble(), 100.0);
    // JSON has no number for them.
    QCOMPARE(values["tilt"].toString(), QString("nan"));
    QCOMPARE(values["roll"].toString(), QString("-inf"));
}

void tst_MonitorTool::tableShowsDatagramBytesEscaped_data() {
    QTest::addColumn<bool>("terminal");
    QTest::newRow("terminal") << true;
    QTest::newRow("pipe") << false;
}

// A datagram that would clear the screen and retitle the terminal shows as escaped text; on
// a terminal the only control sequences are the monitor's own redraws.
void tst_MonitorTool::tableShowsDatagramBytesEscaped() {
    QFETCH(bool, terminal);
    const std::uint16_t port = free_udp_port();
    Pty pty;
    RunningTool monitor;
    if (terminal) {
        monitor.process().setStandardOutputFile(pty.slave_path());
    }
    QVERIFY(monitor.start(monitor_program, listening(port, {}), port));
    const UdpSender source;
    source.send(parameters(5), port);
    source.send(text_datagram("P\x1b[2J\x1b]0;owned\x07\xff"), port);
    QByteArray output;
    int exit_code = -1;
    if (terminal) {
        // Read while it ends: a terminal that is not read would hold its last draw back.
        ::kill(pid_t(monitor.process().processId()), SIGTERM);
        output = read_until_finished(monitor.process(), pty, 30000ms);
        exit_code = monitor.wait().exit_code;
    } else {
        const Finished ended = monitor.stop();
        output = ended.output;
        exit_code = ended.exit_code;
    }
    QCOMPARE(exit_code, 1);

    QVERIFY2(output.contains(source.source().toLatin1() + " -> " + loopback(port).toLatin1()),
             output.constData());
    QVERIFY2(output.contains("malformed 1  last: unknown_type: type "
                             "\"P\\x1b[2J\\x1b]0;owned\\x07\\xff\""),
             output.constData());
    QVERIFY2(output.contains("sequence 5"), output.constData());
    QVERIFY2(output.contains("pan     -45.000000"), output.constData());
    QVERIFY2(output.contains("tilt           nan  roll          -inf"), output.constData());
    if (terminal) {
        QVERIFY(output.startsWith("\x1b[H\x1b[J"));
        output.replace("\x1b[H\x1b[J", "").replace("\r\n", "\n");
    }
    QCOMPARE(first_unsafe_byte(output), -1);
}

void tst_MonitorTool::recordsWhatTheSenderSent_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("stop_signal");
    QTest::newRow("text, moving, ended by SIGINT")
        << QStringList{"--move", "pan", "--move", "k1", "--rate", "100"} << SIGINT;
    QTest::newRow("freed, two cameras, ended by SIGTERM")
        << QStringList{"--format", "freed",  "--cameras", "2",      "--camera-id",
                       "7",        "--move", "pan",       "--move", "x=-3:3"}
        << SIGTERM;
    QTest::newRow("opentrackio, ended by SIGTERM")
        << QStringList{"--format", "opentrackio", "--rate", "60", "--move", "foclen"} << SIGTERM;
}

// The sender into the monitor with --record and, for comparison, into a receiver of the
// test's own: the capture holds every datagram the truth file lists for the monitor, byte
// for byte as the receiver got them, in order, with the kernel's receive times, the
// sender's address and the monitor's.
void tst_MonitorTool::recordsWhatTheSenderSent() {
    QFETCH(QStringList, arguments);
    QFETCH(int, stop_signal);
    const std::uint16_t port = free_udp_port();
    UdpReceiver beside;
    QTemporaryDir directory;
    const QString recorded = directory.filePath("run.pcap");
    const QString truth = directory.filePath("truth.csv");
    const std::int64_t start = wall_clock_ns();
    RunningTool monitor;
    QVERIFY(
        monitor.start(monitor_program, listening(port, {"--json", "--record", recorded}), port));
    QCOMPARE(run_to_end(send_program, arguments + QStringList{"--to", loopback(port), "--to",
                                                              loopback(beside.port()), "--duration",
                                                              "1.5", "--truth", truth})
                 .exit_code,
             0);
    const Finished ended = monitor.stop(stop_signal);
    const std::int64_t end = wall_clock_ns();
    QCOMPARE(ended.errors, QByteArray());
    QCOMPARE(ended.exit_code, 0);

    std::vector<std::string> sent;
    for (auto& datagram : all_received(beside)) {
        sent.push_back(std::move(datagram.bytes));
    }
    std::ifstream file(truth.toStdString());
    std::string line;
    std::size_t truth_rows = 0;
    while (std::getline(file, line)) {
        truth_rows += line.find("," + loopback(port).toStdString() + ",") != std::string::npos;
    }
    const auto [datagrams, error] = read_capture(recorded);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(datagrams.size(), truth_rows);
    QCOMPARE(datagrams.size(), sent.size());
    QVERIFY(datagrams.size() >= 80);
    std::set<QString> sources;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        QCOMPARE(datagrams[i].payload, sent[i]);
        QCOMPARE(datagrams[i].destination, (net::Endpoint{numeric_address("127.0.0.1"), port}));
        QCOMPARE(datagrams[i].source.address, numeric_address("127.0.0.1"));
        sources.insert(QString::fromStdString(datagrams[i].source.text()));
    }
    QVERIFY(times_in_order_within(datagrams, start, end));
    std::set<QString> reported_sources;
    for (const QJsonObject& report : json_objects(ended.output)) {
        reported_sources.insert(report["source"].toString());
    }
    QCOMPARE(sources, reported_sources);
}

void tst_MonitorTool::recordsEveryDatagram_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("address");  // that the datagrams are sent to
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::newRow("malformed among good ones")
        << "127.0.0.1" << QByteArray("127.0.0.1")
        << QList<QByteArray>{parameters(0), QByteArray("DMC02\0PA\x1b[2J\0", 13),
                             freed_message('\x70'), parameters(1) + "\xff", freed_message()};
    QTest::newRow("empty and the largest, on every address")
        << "0.0.0.0" << QByteArray("127.0.0.2")
        << QList<QByteArray>{QByteArray(), QByteArray(int(capture::max_payload), '\xd1'),
                             parameters(2)};
}

// Datagrams sent by hand, malformed ones too, are recorded as they were sent, addressed to
// where they were sent; the monitor still says some were malformed.
void tst_MonitorTool::recordsEveryDatagram() {
    QFETCH(QString, listen);
    QFETCH(QByteArray, address);
    QFETCH(QList<QByteArray>, datagrams);
    const std::uint16_t port = free_udp_port();
    QTemporaryDir directory;
    const QString recorded = directory.filePath("by-hand.pcap");
    const std::int64_t start = wall_clock_ns();
    RunningTool monitor;
    QVERIFY(monitor.start(
        monitor_program,
        {"--json", "--listen", listen + ":" + QString::number(port), "--record", recorded}, port));
    const UdpSender source;
    for (const QByteArray& datagram : datagrams) {
        source.send(datagram, port, address.constData());
    }
    const Finished ended = monitor.stop();
    const std::int64_t end = wall_clock_ns();
    QCOMPARE(ended.exit_code, 1);

    const auto [captured, error] = read_capture(recorded);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(captured.size(), std::size_t(datagrams.size()));
    for (std::size_t i = 0; i < captured.size(); ++i) {
        QCOMPARE(QByteArray::fromStdString(captured[i].payload), datagrams[int(i)]);
        QCOMPARE(captured[i].source, (net::Endpoint{numeric_address("127.0.0.1"), source.port()}));
        QCOMPARE(captured[i].destination,
                 (net::Endpoint{numeric_address(address.constData()), port}));
    }
    QVERIFY(times_in_order_within(captured, start, end));
}

// A capture file that cannot be made ends the monitor before it listens: one line, exit 2,
// even with a port that is taken.
void tst_MonitorTool::recordRefusedBeforeListening() {
    const UdpReceiver taken;
    QTemporaryDir directory;
    const QString path = directory.filePath("no/such/folder/run.pcap");
    const Finished refused =
        run_to_end(monitor_program, {"--listen", QString::number(taken.port()), "--record", path});
    QCOMPARE(refused.errors, "tracking-data-monitor: --write: cannot write " + path.toLocal8Bit() +
                                 ": No such file or directory\n");
    QCOMPARE(refused.exit_code, 2);
    QCOMPARE(refused.output, QByteArray());
}

// /dev/full takes the file and refuses its bytes, as a full disk does: the monitor says once
// that the recording stopped, goes on counting every datagram and ends with exit status 3.
void tst_MonitorTool::recordingStopsOnAFullDisk() {
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(
        monitor.start(monitor_program, listening(port, {"--json", "--record", "/dev/full"}), port));
    const UdpSender source;
    constexpr int sent = 200;  // far more bytes than a file buffer holds
    for (int counter = 0; counter < sent; ++counter) {
        source.send(parameters(std::uint64_t(counter)), port);
    }
    const Finished ended = monitor.stop();
    QCOMPARE(ended.errors,
             QByteArray("tracking-data-monitor: --write: recording to \"/dev/full\" stopped: "
                        "writing the capture file failed: No space left on device\n"));
    QCOMPARE(ended.exit_code, 3);
    const QJsonObject report = last_report(json_objects(ended.output), source.source());
    QCOMPARE(report["samples_total"].toInt(), sent);
    QCOMPARE(report["malformed"].toObject()["count"].toInt(), 0);
}

// A run with faults, written by the sender as a capture and a truth file, read back as fast as
// the monitor can: the verdict's counts are the truth's, the rate is a nominal one, and the
// exit is 0; a value edited in the capture fails it, with the field named.
void tst_MonitorTool::readJudgesTheSendersCapture_data() {
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<bool>("edit_pan");
    QTest::addColumn<int>("cut");  // records cut from the capture: the truth's, gone missing
    QTest::newRow("text") << QStringList{"--format", "text"} << false << 0;
    QTest::newRow("freed") << QStringList{"--format", "freed"} << false << 0;
    QTest::newRow("opentrackio in segments")
        << QStringList{"--format", "opentrackio", "--segment-size", "200"} << false << 0;
    QTest::newRow("text, a pan edited") << QStringList{"--format", "text"} << true << 0;
    QTest::newRow("freed, 100 records cut") << QStringList{"--format", "freed"} << false << 100;
}

void tst_MonitorTool::readJudgesTheSendersCapture() {
    QFETCH(QStringList, format);
    QFETCH(bool, edit_pan);
    QFETCH(int, cut);
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const QString capture = directory.filePath("run.pcap");
    const Finished sent =
        run_to_end(send_program, format + QStringList{"--to",        "127.0.0.1:47001",
                                                      "--duration",  "4",
                                                      "--move",      "pan",
                                                      "--loss",      "5",
                                                      "--duplicate", "5",
                                                      "--reorder",   "5",
                                                      "--jitter",    "5",
                                                      "--seed",      "6",
                                                      "--truth",     truth,
                                                      "--pcap-out",  capture});
    QCOMPARE(sent.errors, QByteArray());
    QCOMPARE(sent.exit_code, 0);
    if (edit_pan || cut > 0) {
        ReadBack back = read_capture(capture);
        QCOMPARE(back.error, std::string());
        if (edit_pan) {
            edit_text_pan(back.datagrams.at(10).payload);
        }
        // Records from the middle, none of them a copy: each one a datagram gone missing.
        for (std::size_t at = 20, removed = 0; removed < std::size_t(cut);) {
            const std::string& payload = back.datagrams.at(at).payload;
            if (std::count_if(
                    back.datagrams.begin(), back.datagrams.end(),
                    [&](const capture::Datagram& other) { return other.payload == payload; }) > 1) {
                ++at;
                continue;
            }
            back.datagrams.erase(back.datagrams.begin() + std::ptrdiff_t(at));
            ++removed;
        }
        write_capture(capture, back.datagrams);
    }

    const Finished read = run_to_end(
        monitor_program, {"--read", capture, "--truth", truth, "--json", "--allow-loss", "0"});
    QCOMPARE(read.errors, QByteArray());
    QCOMPARE(read.exit_code, edit_pan || cut > 0 ? 1 : 0);
    const QList<QJsonObject> reports = json_objects(read.output);
    QVERIFY2(reports.size() >= 2, read.output.constData());
    for (const QJsonObject& report : reports) {
        QCOMPARE(report["type"].toString(),
                 &report == &reports.back() ? QStringLiteral("verdict") : QStringLiteral("source"));
    }
    const QJsonObject verdict = reports.back()["verdict"].toObject();
    QCOMPARE(verdict["failed"].toBool(), edit_pan || cut > 0);
    QCOMPARE(verdict["unknown"].toInt(), 0);
    int missing = 0;
    for (const QJsonValue stream : verdict["streams"].toArray()) {
        missing += stream.toObject()["missing"].toInt();
    }
    QCOMPARE(missing, cut);
    if (cut > 0) {
        const Finished table = run_to_end(monitor_program, {"--read", capture, "--truth", truth});
        QCOMPARE(table.exit_code, 1);
        QVERIFY2(table.output.contains(", missing 100 (too many)") &&
                     table.output.contains("verdict: failed"),
                 table.output.constData());
        return;
    }
    if (edit_pan) {
        const QJsonArray differences = verdict["differences_first"].toArray();
        QCOMPARE(differences.size(), 1);
        QCOMPARE(differences[0].toObject()["field"].toString(), QStringLiteral("pan"));
        return;
    }
    int lost = 0;
    for (const QJsonValue stream : verdict["streams"].toArray()) {
        const QJsonObject done = stream.toObject()["truth"].toObject();
        const QJsonObject observed = stream.toObject()["observed"].toObject();
        for (const char* count : {"sent", "lost", "duplicated", "reordered", "delayed"}) {
            QCOMPARE(observed[count].toInt(), done[count].toInt());
        }
        lost += done["lost"].toInt();
    }
    QVERIFY(lost > 0);
    for (const QJsonObject& report : reports.mid(0, reports.size() - 1)) {
        QVERIFY2(!report["rate"].toObject()["nominal"].isNull(), read.output.constData());
    }
}

// A capture cut short in a record: the figures of what was whole, then one line naming the
// damage, and exit 2; in JSON, an object of type "capture" that failed, and a verdict, if
// judged, that failed too.
void tst_MonitorTool::readNamesTheDamageAfterTheFigures_data() {
    QTest::addColumn<bool>("judged");
    QTest::newRow("figures only") << false;
    QTest::newRow("against the truth") << true;
}

void tst_MonitorTool::readNamesTheDamageAfterTheFigures() {
    QFETCH(bool, judged);
    const QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    const QString truth = directory.filePath("truth.csv");
    QCOMPARE(run_to_end(send_program, {"--to", "127.0.0.1:47001", "--duration", "2", "--move",
                                       "pan", "--pcap-out", capture, "--truth", truth})
                 .exit_code,
             0);
    QFile file(capture);
    QVERIFY(file.resize(file.size() - 10));

    const QStringList judging = judged ? QStringList{"--truth", truth} : QStringList();
    const Finished read =
        run_to_end(monitor_program, QStringList{"--read", capture, "--json"} + judging);
    QCOMPARE(read.exit_code, 2);
    QVERIFY2(
        read.errors.startsWith("tracking-data-monitor: --read: ") && read.errors.count('\n') == 1,
        read.errors.constData());
    const QList<QJsonObject> reports = json_objects(read.output);
    QCOMPARE(reports.size(), judged ? 3 : 2);
    QCOMPARE(reports[0]["type"].toString(), QStringLiteral("source"));
    QVERIFY2(reports[0]["samples_total"].toInt() > 90, read.output.constData());
    QCOMPARE(reports[1]["type"].toString(), QStringLiteral("capture"));
    QVERIFY(reports[1]["failed"].toBool());
    QVERIFY(!reports[1]["damage"].toString().isEmpty());
    if (judged) {
        QCOMPARE(reports[2]["type"].toString(), QStringLiteral("verdict"));
        const QJsonObject verdict = reports[2]["verdict"].toObject();
        QVERIFY(verdict["failed"].toBool());
        QCOMPARE(verdict["damage"], reports[1]["damage"]);
    }
}

// Live, the truth file is read when the monitor ends, whole by then, and the datagrams the
// monitor kept are judged against it: loss on purpose is the truth's, and nothing is unknown.
void tst_MonitorTool::truthJudgesALiveRun() {
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const std::uint16_t port = free_udp_port();
    RunningTool monitor;
    QVERIFY(monitor.start(monitor_program,
                          listening(port, {"--json", "--summary", "--truth", truth}), port));
    const Finished sent =
        run_to_end(send_program, {"--to", loopback(port), "--duration", "2", "--move", "pan",
                                  "--loss", "10", "--seed", "4", "--truth", truth});
    QCOMPARE(sent.exit_code, 0);
    const Finished ended = monitor.stop();
    const QByteArray output = ended.output;
    QCOMPARE(ended.errors, QByteArray());
    QCOMPARE(ended.exit_code, 0);
    const QJsonObject verdict = json_objects(output).back()["verdict"].toObject();
    QVERIFY2(!verdict["failed"].toBool(), output.constData());
    QCOMPARE(verdict["unknown"].toInt(), 0);
    const QJsonObject stream = verdict["streams"].toArray().at(0).toObject();
    QVERIFY(stream["truth"].toObject()["lost"].toInt() > 0);
    QCOMPARE(stream["observed"].toObject()["lost"].toInt(),
             stream["truth"].toObject()["lost"].toInt());
    QCOMPARE(stream["observed"].toObject()["sent"].toInt(),
             stream["truth"].toObject()["sent"].toInt());
}

// A datagram that begins as none of the formats (a DNS query sent to the port) is counted as
// `other`, is not malformed and leaves the verdict alone; with the format forced, it is read
// in that format and malformed, as before.
void tst_MonitorTool::datagramsOfNoFormatAreOther_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("each datagram's own format") << QStringList() << 0;
    QTest::newRow("against the truth") << QStringList{"--truth", "truth.csv"} << 0;
    QTest::newRow("text forced") << QStringList{"--format", "text"} << 1;
}

void tst_MonitorTool::datagramsOfNoFormatAreOther() {
    QFETCH(QStringList, options);
    QFETCH(int, exit_code);
    const QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    const QString truth = directory.filePath("truth.csv");
    QCOMPARE(run_to_end(send_program, {"--to", "127.0.0.1:47001", "--duration", "1", "--move",
                                       "pan", "--pcap-out", capture, "--truth", truth})
                 .exit_code,
             0);
    ReadBack back = read_capture(capture);
    QCOMPARE(back.error, std::string());
    // A DNS query for example.com, to the port the run went to, from a port of its own.
    capture::Datagram query = back.datagrams.at(5);
    query.source.port = 53;
    query.payload = std::string(
        "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
        "\x07"
        "example"
        "\x03"
        "com"
        "\x00\x00\x01\x00\x01",
        29);
    back.datagrams.insert(back.datagrams.begin() + 6, query);
    {
        auto created = capture::PcapWriter::create(capture.toStdString());
        auto& writer = std::get<capture::PcapWriter>(created);
        for (const capture::Datagram& datagram : back.datagrams) {
            QVERIFY(!writer.write(datagram));
        }
        QVERIFY(!writer.close());
    }
    options.replaceInStrings("truth.csv", truth);

    const Finished read =
        run_to_end(monitor_program, QStringList{"--read", capture, "--json"} + options);
    QCOMPARE(read.errors, QByteArray());
    QCOMPARE(read.exit_code, exit_code);
    const QList<QJsonObject> reports = json_objects(read.output);
    const QString dns_source = query.source.text().c_str();
    const QJsonObject dns = last_report(reports, dns_source);
    const QJsonObject kinds = dns["datagrams"].toObject()["by_kind"].toObject();
    if (exit_code == 0) {
        QCOMPARE(kinds, (QJsonObject{{"other", 1}}));
        QCOMPARE(dns["malformed"].toObject()["count"].toInt(), 0);
    } else {
        QCOMPARE(kinds, (QJsonObject{{"bad_prefix", 1}}));
        QCOMPARE(dns["malformed"].toObject()["count"].toInt(), 1);
    }
    if (options.contains("--truth")) {
        const QJsonObject verdict = reports.back()["verdict"].toObject();
        QVERIFY2(!verdict["failed"].toBool(), read.output.constData());
        QCOMPARE(verdict["other"].toInt(), 1);
        QCOMPARE(verdict["unknown"].toInt(), 0);
    }
}

// A --filter-port that no datagram of the capture goes to is a mistake in the command: one
// line, exit 2, and no report of nothing.
void tst_MonitorTool::filterPortThatMatchesNothing() {
    const QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    QCOMPARE(run_to_end(send_program, {"--to", "127.0.0.1:47001", "--duration", "1", "--rate", "50",
                                       "--pcap-out", capture})
                 .exit_code,
             0);
    const Finished read =
        run_to_end(monitor_program, {"--read", capture, "--filter-port", "47002", "--json"});
    QCOMPARE(read.exit_code, 2);
    QCOMPARE(read.errors, "tracking-data-monitor: --filter-port: \"" + capture.toUtf8() +
                              "\" holds no UDP datagram to port 47002 in its 50 records\n");
    QCOMPARE(read.output, QByteArray());
    const Finished kept =
        run_to_end(monitor_program, {"--read", capture, "--filter-port", "47001", "--json"});
    QCOMPARE(kept.exit_code, 0);
}

// Where in the frame each sample arrived, from a capture whose receive times are chosen here:
// ten samples of a text-format stream over ten frames at 59.94 in 2026, two in the fourth
// frame, none in the fifth, and a late one followed by an early one. The receive times are
// the ticks (n·1001/60000 s since 1970 TAI, TAI-UTC 37 s by the test's leap-second list)
// rounded up to the nanosecond, plus the phases below, worked out apart from the monitor.
void tst_MonitorTool::framePhaseFromACapture_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QJsonValue>("expected");  // the frame_phase object, less its histogram
    const QJsonObject phase_ms{
        {"p1", 1.0}, {"p50", 5.0}, {"p99", 16.0}, {"min", 1.0}, {"max", 16.0}};
    const QJsonObject phase{
        {"p1", 0.05994}, {"p50", 0.2997}, {"p99", 0.959041}, {"min", 0.05994}, {"max", 0.959041}};
    const QJsonObject rate{{"text", "59.94 (60000/1001)"}, {"num", 60000}, {"den", 1001}};
    const auto figures = [&](double delay_ms, int repeats, int skipped) {
        return QJsonObject{{"frame_rate", rate},
                           {"frame_ms", 16.683333},
                           {"receiver_delay_ms", delay_ms},
                           {"samples", 10},
                           {"phase_samples", 10},
                           {"phase", phase},
                           {"phase_ms", phase_ms},
                           {"frames", 10},
                           {"frames_without_sample", 1},
                           {"frames_with_two_or_more", 1},
                           {"receiver_reads", 10},
                           {"receiver_repeats", repeats},
                           {"receiver_skipped", skipped}};
    };
    QTest::addRow("without --frame-rate") << QStringList{} << QJsonValue();
    QTest::addRow("59.94, the receiver reading at the tick")
        << QStringList{"--frame-rate", "59.94"} << QJsonValue(figures(0.0, 1, 1));
    // Reading 2 ms early, the late sample of the seventh frame is read with the eighth's.
    QTest::addRow("59.94, the receiver reading 2 ms before the tick")
        << QStringList{"--frame-rate", "60000/1001", "--receiver-delay", "2ms"}
        << QJsonValue(figures(2.0, 2, 2));
}

void tst_MonitorTool::framePhaseFromACapture() {
    QFETCH(QStringList, options);
    QFETCH(QJsonValue, expected);
    const std::int64_t receive_times_ns[] = {1'772'323'199'989'300'000, 1'772'323'200'005'483'334,
                                             1'772'323'200'023'166'667, 1'772'323'200'035'350'000,
                                             1'772'323'200'048'350'000, 1'772'323'200'073'716'667,
                                             1'772'323'200'100'400'000, 1'772'323'200'102'583'334,
                                             1'772'323'200'121'766'667, 1'772'323'200'139'650'000};
    const QTemporaryDir directory;
    const QString capture = directory.filePath("frames.pcap");
    {
        auto created = capture::PcapWriter::create(capture.toStdString());
        auto& writer = std::get<capture::PcapWriter>(created);
        std::uint64_t counter = 0;
        for (const std::int64_t time_ns : receive_times_ns) {
            QVERIFY(!writer.write({time_ns,
                                   {numeric_address("127.0.0.1"), 50000},
                                   {numeric_address("127.0.0.1"), 47001},
                                   parameters(counter++).toStdString()}));
        }
        QVERIFY(!writer.close());
    }
    const Finished read =
        run_to_end(monitor_program, QStringList{"--read", capture, "--json"} + options);
    QCOMPARE(read.errors, QByteArray());
    QCOMPARE(read.exit_code, 0);
    const QJsonObject report = json_objects(read.output).back();
    QCOMPARE(report["samples_total"].toInt(), 10);
    if (expected.isNull()) {
        QVERIFY2(!report.contains("frame_phase"), read.output.constData());
        QVERIFY(!run_to_end(monitor_program, {"--read", capture}).output.contains("frame phase"));
        return;
    }
    QJsonObject figures = report["frame_phase"].toObject();
    const QJsonArray histogram = figures.take("histogram").toArray();
    QCOMPARE(figures, expected.toObject());
    QCOMPARE(histogram.size(), 100);
    const std::set<int> bins_with_one{5, 8, 23, 26, 29, 31, 32, 35, 83, 95};
    for (int bin = 0; bin < histogram.size(); ++bin) {
        QCOMPARE(histogram[bin].toInt(), bins_with_one.count(bin) ? 1 : 0);
    }
    const Finished table = run_to_end(monitor_program, QStringList{"--read", capture} + options);
    QVERIFY2(table.output.contains("  frame phase ms p1 1.000  p50 5.000  p99 16.000  min 1.000  "
                                   "max 16.000 of 16.683  frames without a sample 1, with two "
                                   "or more 1  receiver "),
             table.output.constData());
}

// The sender on house sync and the monitor agree on the frame ticks without talking: on the
// virtual clock the phase the monitor measures is the one the sender was asked for, every
// frame gets its sample, and a free-running tracker's phase walks as far as its clock runs off.
void tst_MonitorTool::phaseSentIsPhaseMeasured_data() {
    QTest::addColumn<QStringList>("sending");
    QTest::addColumn<double>("phase");  // the fraction of a frame of the first sample
    QTest::addColumn<double>("walk");   // how far the phase walks over the run, in frames
    QTest::newRow("59.94, a quarter into the frame")
        << QStringList{"--rate", "59.94", "--frame-rate", "59.94", "--phase", "0.25"} << 0.25
        << 0.0;
    QTest::newRow("25, 2 ms after the tick")
        << QStringList{"--rate", "25", "--frame-rate", "25", "--phase", "2ms"} << 0.05 << 0.0;
    QTest::newRow("23.976, on the tick")
        << QStringList{"--rate", "23.976", "--frame-rate", "23.976"} << 0.0 << 0.0;
    // 50 ppm fast for 8 s: 0.4 ms earlier by the end, 0.023976 of a 59.94 frame (the
    // spread is of the latest 500 samples, all of these 480).
    QTest::newRow("59.94, free-running 50 ppm fast")
        << QStringList{"--rate", "59.94",      "--frame-rate", "59.94",      "--phase",
                       "0.5",    "--free-run", "50",           "--duration", "8"}
        << 0.5 << -0.023976;
}

void tst_MonitorTool::phaseSentIsPhaseMeasured() {
    QFETCH(QStringList, sending);
    QFETCH(double, phase);
    QFETCH(double, walk);
    const QTemporaryDir directory;
    const QString capture = directory.filePath("synced.pcap");
    const QStringList duration =
        sending.contains("--duration") ? QStringList{} : QStringList{"--duration", "4"};
    const Finished sent = run_to_end(
        send_program, sending + duration + QStringList{"--to", "127.0.0.1:47001", "-w", capture});
    QCOMPARE(sent.errors, QByteArray());
    QCOMPARE(sent.exit_code, 0);
    const QByteArray rate = sending[sending.indexOf("--frame-rate") + 1].toUtf8();
    const Finished read =
        run_to_end(monitor_program, {"--read", capture, "--frame-rate", QString(rate), "--json"});
    QCOMPARE(read.exit_code, 0);
    const QJsonObject figures = json_objects(read.output).back()["frame_phase"].toObject();
    const QJsonObject measured = figures["phase"].toObject();
    // The JSON gives fractions to a millionth; the times are whole nanoseconds, each the floor
    // of the exact one.
    constexpr double resolution = 2e-6;
    if (walk == 0.0) {
        QVERIFY2(std::fabs(measured["min"].toDouble() - phase) <= resolution, qPrintable(rate));
        QVERIFY2(std::fabs(measured["max"].toDouble() - phase) <= resolution, qPrintable(rate));
        QCOMPARE(figures["frames_without_sample"].toInt(), 0);
        QCOMPARE(figures["receiver_repeats"].toInt(), 0);
        QCOMPARE(figures["receiver_skipped"].toInt(), 0);
    } else {
        QVERIFY(std::fabs(measured["max"].toDouble() - phase) <= resolution);
        const double walked = measured["min"].toDouble() - measured["max"].toDouble();
        QVERIFY2(std::fabs(walked - walk) <= std::fabs(walk) * 0.01, QByteArray::number(walked));
    }
    QCOMPARE(figures["frames_with_two_or_more"].toInt(), 0);
}

// --free-run 50 at 59.94: the sender's clock gains 50 us a second on house sync, so its
// samples come 50e-6 of a second earlier in the frame every second, a whole frame of
// 1001/60000 s in 333.67 s. Offline, where the phases are exact: over a run a little longer than
// that, the monitor's histogram of every sample's phase has samples in every hundredth of the
// frame, and as many in each as the walk spends there, 59.94 a second for a hundredth of the
// period (a few hundredths, walked twice, have twice as many).
void tst_MonitorTool::freeRunWalksAFrame() {
    const QTemporaryDir directory;
    const QString capture = directory.filePath("walk.pcap");
    const Finished sent =
        run_to_end(send_program,
                   {"--format", "freed", "--rate", "59.94", "--frame-rate", "59.94", "--free-run",
                    "50", "--duration", "340", "--to", "127.0.0.1:47001", "-w", capture});
    QCOMPARE(sent.errors, QByteArray());
    QCOMPARE(sent.exit_code, 0);
    const Finished read =
        run_to_end(monitor_program, {"--read", capture, "--frame-rate", "59.94", "--json"});
    QCOMPARE(read.exit_code, 0);
    const QJsonArray histogram =
        json_objects(read.output).back()["frame_phase"].toObject()["histogram"].toArray();
    QCOMPARE(histogram.size(), 100);
    std::vector<double> counts;
    for (const QJsonValue& count : histogram) {
        counts.push_back(count.toDouble());
    }
    std::sort(counts.begin(), counts.end());
    QVERIFY2(counts.front() > 0, "a part of the frame the walk never crossed");
    const double period_s = counts[counts.size() / 2] * 100.0 / (60000.0 / 1001.0);
    const double expected_s = 1001.0 / 60000.0 / 50e-6;
    QVERIFY2(std::fabs(period_s - expected_s) <= expected_s * 0.01,
             qPrintable(QString("a frame walked in %1 s").arg(period_s)));
}

// Live, on real sockets: a sender locked to house sync at a quarter of the frame arrives there.
// The engine never sends before a due time and, on a busy machine, sends late by up to some
// milliseconds, at times by a stall of a hundred; so the test holds nothing to speed, and every
// figure to the truth file of the same run. Of the monitor's histogram, a sample measured a
// hundredth of the frame or more before the asked phase, or over 2 ms after it, is the work of
// a send late enough to cross into the next frame, or late by a millisecond or more; so are
// frames with two samples, and samples the simulated receiver (reading 2 ms before each tick)
// skips. There are no more of each than the truth file has such late sends (each allowed a
// millisecond from the send call to the receive time, which a busy machine may hold up too);
// on a quiet machine there are none.
void tst_MonitorTool::lockedPhaseLive() {
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const Through through =
        through_the_monitor(true, directory,
                            {"--format", "freed", "--rate", "59.94", "--frame-rate", "59.94",
                             "--phase", "0.25", "--duration", "3", "--truth", truth},
                            {"--frame-rate", "59.94", "--receiver-delay", "2ms", "--json"});
    QCOMPARE(through.sender.exit_code, 0);
    QJsonObject figures;
    for (const QJsonObject& report : json_objects(through.monitor.output)) {
        figures = report.contains("frame_phase") ? report["frame_phase"].toObject() : figures;
    }
    const QByteArray shown = QJsonDocument(figures).toJson(QJsonDocument::Compact);
    const std::vector<std::map<std::string, std::string>> rows = truth_rows(truth);
    QCOMPARE(figures["samples"].toInt(), int(rows.size()));
    const double frame_ms = 1001.0 / 60.0;
    const double asked_ms = 0.25 * frame_ms;
    int late = 0;
    int into_next_frame = 0;
    int past_the_read = 0;
    for (const auto& row : rows) {
        const double late_ms =
            double(std::stoll(row.at("sent_ns")) - std::stoll(row.at("due_ns"))) / 1e6;
        late += late_ms >= 2.0 - 1.0;
        into_next_frame += late_ms >= frame_ms - asked_ms - 1.0;
        past_the_read += late_ms >= frame_ms - asked_ms - 2.0 - 1.0;
    }
    // Hundredths of the frame, from 0: the asked phase starts the 25th, 2 ms after it falls
    // in the 36th; those from the 38th on are over 2 ms after it.
    const QJsonArray histogram = figures["histogram"].toArray();
    QCOMPARE(histogram.size(), 100);
    int early = 0;
    int after = 0;
    for (int bin = 0; bin < 24; ++bin) {
        early += histogram[bin].toInt();
    }
    for (int bin = 38; bin < 100; ++bin) {
        after += histogram[bin].toInt();
    }
    QVERIFY2(early <= into_next_frame, shown.data());
    QVERIFY2(after <= late, shown.data());
    QVERIFY2(figures["frames_with_two_or_more"].toInt() <= into_next_frame, shown.data());
    QVERIFY2(figures["receiver_skipped"].toInt() <= past_the_read, shown.data());
}

// Copies of FreeD samples, which carry no counter, are told by what they say and when they
// come: counted as duplicated and kept out of the jitter, as the text format's repeats are. A
// stream on the sender's own clock with copies and nothing else has no jitter.
void tst_MonitorTool::freedCopiesAreDuplicates_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("freed") << "freed";
    QTest::newRow("text") << "text";
}

void tst_MonitorTool::freedCopiesAreDuplicates() {
    QFETCH(QString, format);
    const QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    const QString truth = directory.filePath("truth.csv");
    QCOMPARE(run_to_end(send_program, {"--format", format, "--to", "127.0.0.1:47001", "--duration",
                                       "4", "--move", "pan", "--duplicate", "5", "--seed", "8",
                                       "--pcap-out", capture, "--truth", truth})
                 .exit_code,
             0);
    int copies = 0;
    for (const auto& row : truth_rows(truth)) {
        copies += row.at("fault") == "duplicate";
    }
    QVERIFY(copies > 3);

    const Finished read = run_to_end(monitor_program, {"--read", capture, "--json"});
    QCOMPARE(read.exit_code, 0);
    const QJsonObject report = json_objects(read.output).back();
    const QJsonObject jitter = report["jitter_ms"].toObject();
    QVERIFY2(jitter["max"].toDouble() == 0.0, read.output.constData());
    const QJsonObject counted =
        format == "freed" ? report["lost_estimated"].toObject() : report["sequence"].toObject();
    QCOMPARE(counted[format == "freed" ? "duplicated" : "repeats"].toInt(), copies);
    QCOMPARE(counted["lost"].toInt(), 0);

    const Finished table = run_to_end(monitor_program, {"--read", capture});
    QVERIFY2(
        table.output.contains(format == "freed" ? "duplicated " + QByteArray::number(copies) + "\n"
                                                : "repeats " + QByteArray::number(copies) + " "),
        table.output.constData());
}

// A FreeD stream at 59.94, read from its capture, against what was expected of it.
void tst_MonitorTool::expectationsNameTheStream_data() {
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QByteArray>("named");  // empty: as expected, exit 0
    QTest::newRow("as expected") << QStringList{"--expect-rate", "59.94", "--expect-format",
                                                "freed"}
                                 << QByteArray();
    QTest::newRow("another rate")
        << QStringList{"--expect-rate", "60"}
        << QByteArray(
               "tracking-data-monitor: 127.0.0.1:49152 -> 127.0.0.1:47001  freed 1: rate "
               "59.94 (60000/1001)  drift +0.0 ppm, not 60 (60/1)\n");
    QTest::newRow("another format")
        << QStringList{"--expect-format", "opentrackio"}
        << QByteArray(
               "tracking-data-monitor: 127.0.0.1:49152 -> 127.0.0.1:47001  freed 1: "
               "freed, not opentrackio\n");
}

void tst_MonitorTool::expectationsNameTheStream() {
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, named);
    const QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    QCOMPARE(run_to_end(send_program, {"--format", "freed", "--to", "127.0.0.1:47001", "--duration",
                                       "2", "--move", "pan", "--pcap-out", capture})
                 .exit_code,
             0);
    const Finished read =
        run_to_end(monitor_program, QStringList{"--read", capture, "--quiet"} + expected);
    QCOMPARE(read.errors, named);
    QCOMPARE(read.exit_code, named.isEmpty() ? 0 : 1);
}

// The monitor shows how far an OpenTrackIO source's sampleTimestamp runs from the receive
// times, and what that means: the sender's default is TAI, TAI-UTC ahead; with
// --timestamps utc it is about 0, which is not what PTP counts.
void tst_MonitorTool::timestampOffsetThroughTheMonitor_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("tai");
    QTest::newRow("tai, the default") << QStringList() << true;
    QTest::newRow("utc") << QStringList{"--timestamps", "utc"} << false;
}

void tst_MonitorTool::timestampOffsetThroughTheMonitor() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, tai);
    const std::int64_t tai_minus_utc = kernel_tai_minus_utc().value_or(37);  // else the list's
    for (const bool json : {true, false}) {
        const std::uint16_t port = free_udp_port();
        RunningTool monitor;
        QVERIFY(monitor.start(monitor_program,
                              listening(port, json ? QStringList{"--json"} : QStringList()), port));
        const Finished sent =
            run_to_end(send_program, arguments + QStringList{"--format", "opentrackio", "--to",
                                                             loopback(port), "--duration", "1.5"});
        QCOMPARE(sent.errors, QByteArray());
        QCOMPARE(sent.exit_code, 0);
        const Finished ended = monitor.stop();
        QCOMPARE(ended.exit_code, 0);
        const QByteArray output = ended.output;
        if (json) {
            QJsonObject report;
            for (const QJsonObject& candidate : json_objects(output)) {
                report = candidate;  // the only source's last
            }
            QCOMPARE(report["identity"].toObject()["format"].toString(), "opentrackio");
            const double offset = report["timestamp_offset_s"].toDouble();
            QVERIFY2(std::fabs(offset - double(tai ? tai_minus_utc : 0)) < 0.25,
                     qPrintable(QString::number(offset)));
            QCOMPARE(report["timestamp_timescale"].toString(), tai ? "tai" : "utc");
            QCOMPARE(report["tai_minus_utc_s"].toDouble(), double(tai_minus_utc));
            continue;
        }
        const QString meaning = tai ? ": TAI, as PTP counts (TAI-UTC is %1 s today)"
                                    : ": UTC, not PTP's TAI (TAI-UTC is %1 s today)";
        const QStringList lines = QString::fromUtf8(output).split('\n').filter("sampleTimestamp");
        QVERIFY(!lines.isEmpty());
        const QRegularExpressionMatch line =
            QRegularExpression(
                R"(^  sampleTimestamp - receive time \(UTC\) ([+-]\d+\.\d{3}) s(.*)$)")
                .match(lines.back());
        QVERIFY2(line.hasMatch(), qPrintable(lines.back()));
        QVERIFY2(std::fabs(line.captured(1).toDouble() - double(tai ? tai_minus_utc : 0)) < 0.25,
                 qPrintable(lines.back()));
        QCOMPARE(line.captured(2), meaning.arg(tai_minus_utc));
    }
}

void tst_MonitorTool::valueFaultsJudgedOnTheValuesSent_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("text, angle noise") << QStringList{"--format", "text", "--noise", "angle=0.01"};
    QTest::newRow("freed, walk, spikes, steps, tracking lost and held")
        << QStringList{"--format", "freed",           "--walk",   "position=0.01", "--spike",
                       "2%,0.5",   "--lost-tracking", "5%,200ms", "--quantize",    "angle=0.01"};
    QTest::newRow("opentrackio, every field, lost to zero, late, relocalised") << QStringList{
        "--format",      "opentrackio", "--fields",     "all",       "--lost-tracking", "10%,0.5s",
        "--lost-values", "zero",        "--lens-delay", "1.5",       "--pose-delay",    "2",
        "--relocalise",  "1%,0.1",      "--noise",      "lens=0.001"};
}

// A run whose tracker faults its own values passes the verdict: the monitor compares what
// arrived with the values sent, which the truth file keeps where it always did, beside the
// ideal ones and what was done.
void tst_MonitorTool::valueFaultsJudgedOnTheValuesSent() {
    QFETCH(QStringList, arguments);
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const QString capture = directory.filePath("run.pcap");
    const Finished sent = run_to_end(
        send_program,
        arguments + QStringList{"--to", "127.0.0.1:47001", "--duration", "4", "--move", "pan",
                                "--loss", "5", "--seed", "6", "--truth", truth, "-w", capture});
    QCOMPARE(sent.errors, QByteArray());
    QCOMPARE(sent.exit_code, 0);

    const Finished read =
        run_to_end(monitor_program, {"--read", capture, "--truth", truth, "--json"});
    QCOMPARE(read.errors, QByteArray());
    QCOMPARE(read.exit_code, 0);
    const QJsonObject verdict = json_objects(read.output).back()["verdict"].toObject();
    QVERIFY2(!verdict["failed"].toBool(), read.output.constData());
    QCOMPARE(verdict["unknown"].toInt(), 0);
    QCOMPARE(verdict["differences_first"].toArray().size(), 0);

    // The values sent are not the ideal ones, and the rows say what was done.
    int faulted = 0;
    int samples = 0;
    for (const auto& row : truth_rows(truth)) {
        if (row.at("message") != "sample") {
            QCOMPARE(row.at("value_fault"), std::string());
            continue;
        }
        ++samples;
        QVERIFY(row.at("value_fault") != "none" || row.at("pan") == row.at("ideal_pan"));
        faulted += row.at("pan") != row.at("ideal_pan") ? 1 : 0;
    }
    QVERIFY(samples > 50);
    QVERIFY2(faulted > samples / 2, qPrintable(QString::number(faulted)));
}

void tst_MonitorTool::valueFaultsMeasured_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kind");
    // Figures of what the monitor measured of the kind, each "POINTER LOW HIGH": a JSON
    // pointer into its "measured" and the bounds the figure must lie in.
    QTest::addColumn<QStringList>("figures");
    // A figure that must equal the count of samples of the kind that arrived as sent; empty:
    // none.
    QTest::addColumn<QString>("every_one");
    QTest::addColumn<bool>("edited");  // a value of the capture changed after sending
    QTest::newRow("noise") << QStringList{"--noise", "pan=0.05"} << "noise"
                           << QStringList{"/sigma/pan 0.045 0.055"} << "" << false;
    // A walk of 0.5 per square-root second stands about 0.5 * sqrt(60) = 3.9 off at the end.
    QTest::newRow("walk") << QStringList{"--walk", "pan=0.5"} << "walk"
                          << QStringList{"/largest_drift 0.39 39"} << "" << false;
    QTest::newRow("quantize") << QStringList{"--quantize", "pan=0.01"} << "quantized"
                              << QStringList{"/steps/pan/step 0.0099999 0.0100001",
                                             "/steps/pan/off_grid 0 0"}
                              << "" << false;
    // FreeD rounds each value on the grid again, to its own resolution: the grid still shows.
    QTest::newRow("quantize, freed")
        << QStringList{"--quantize", "pan=0.01", "--format", "freed"} << "quantized"
        << QStringList{"/steps/pan/step 0.0099999 0.0100001", "/steps/pan/off_grid 0 0"} << ""
        << false;
    // Every pose channel moved by up to 2 at once: the largest of six draws is near 2.
    QTest::newRow("spike") << QStringList{"--spike", "1%,2"} << "spike"
                           << QStringList{"/largest 1 2", "/seen 10 100"} << "/seen" << false;
    // Half-second intervals at 50 samples a second: 25 samples each (two may meet).
    QTest::newRow("tracking lost, held")
        << QStringList{"--lost-tracking", "5%,0.5s"} << "tracking lost: held"
        << QStringList{"/intervals 2 20", "/longest_samples 25 50", "/longest_s 0.49 1.01"}
        << "/pose_held" << false;
    QTest::newRow("tracking lost, zero")
        << QStringList{"--lost-tracking", "5%,0.5s", "--lost-values", "zero"}
        << "tracking lost: zero" << QStringList{"/intervals 2 20", "/longest_samples 25 50"}
        << "/pose_zero" << false;
    // OpenTrackIO's tracker.status says "lost" in every sample of an interval.
    QTest::newRow("tracking lost, opentrackio's status")
        << QStringList{"--lost-tracking", "5%,0.5s", "--format", "opentrackio", "--fields", "all"}
        << "tracking lost: held" << QStringList{"/intervals 2 20"} << "/status_lost" << false;
    QTest::newRow("relocalised") << QStringList{"--relocalise", "0.5%,1"} << "relocalised"
                                 << QStringList{"/largest 0.3 2", "/seen 5 40"} << "/seen" << false;
    QTest::newRow("pose delay") << QStringList{"--pose-delay", "3"} << "pose delay"
                                << QStringList{"/frames_in_truth 3 3", "/frames_best_match 3 3"}
                                << "" << false;
    QTest::newRow("lens delay") << QStringList{"--lens-delay", "2", "--move", "foclen"}
                                << "lens delay"
                                << QStringList{"/frames_in_truth 2 2", "/frames_best_match 2 2"}
                                << "" << false;
    // Samples in segments, some of them lost on the way: each sample counts once, by its last.
    QTest::newRow("pose delay, opentrackio in segments, some lost")
        << QStringList{"--pose-delay",   "3",   "--format", "opentrackio",
                       "--segment-size", "200", "--loss",   "3%"}
        << "pose delay" << QStringList{"/frames_in_truth 3 3", "/frames_best_match 3 3"} << ""
        << false;
    // A moving pose that is late changes arrived - ideal from sample to sample by far more
    // than the noise: measured against the ideal as late as the truth says, the noise shows.
    QTest::newRow("noise on a late pose")
        << QStringList{"--noise", "pan=0.05", "--pose-delay", "10.5"} << "noise"
        << QStringList{"/sigma/pan 0.045 0.055"} << "" << false;
    QTest::newRow("noise, a pan edited after sending")
        << QStringList{"--noise", "pan=0.05"} << "noise" << QStringList{"/sigma/pan 0.045 0.055"}
        << "" << true;
}

// A run whose tracker faults its values on purpose, on the sender's virtual clock: the verdict
// passes, names each fault with what the monitor measured of it from the values that arrived
// against the ideal ones, one line per kind in the table; a value changed after sending still
// fails it, and the fault is still measured.
void tst_MonitorTool::valueFaultsMeasured() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, kind);
    QFETCH(QStringList, figures);
    QFETCH(QString, every_one);
    QFETCH(bool, edited);
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const QString capture = directory.filePath("run.pcap");
    const bool lost = arguments.contains("--loss");
    if (!arguments.contains("--format")) {
        arguments << "--format"
                  << "text";
    }
    // 3000 samples.
    const Finished sent = run_to_end(
        send_program,
        arguments + QStringList{"--to", "127.0.0.1:47001", "--duration", "60", "--rate", "50",
                                "--move", "pan", "--seed", "11", "--truth", truth, "-w", capture});
    QCOMPARE(sent.errors, QByteArray());
    QCOMPARE(sent.exit_code, 0);
    if (edited) {
        ReadBack back = read_capture(capture);
        QCOMPARE(back.error, std::string());
        std::string& sample = back.datagrams.at(100).payload;
        QVERIFY(sample.find("PA ") != std::string::npos);
        edit_text_pan(sample);
        write_capture(capture, back.datagrams);
    }

    const Finished read =
        run_to_end(monitor_program, {"--read", capture, "--truth", truth, "--json"});
    QCOMPARE(read.errors, QByteArray());
    QCOMPARE(read.exit_code, edited ? 1 : 0);
    const QJsonObject verdict = json_objects(read.output).back()["verdict"].toObject();
    QCOMPARE(verdict["failed"].toBool(), edited);
    const QJsonObject stream = verdict["streams"].toArray()[0].toObject();
    QCOMPARE(stream["differing"].toInt(), edited ? 1 : 0);
    QJsonObject found;
    for (const QJsonValue item : stream["value_faults"].toArray()) {
        if (item.toObject()["kind"].toString() == kind) {
            found = item.toObject();
        }
    }
    QVERIFY2(!found.isEmpty(), read.output.constData());
    const QByteArray described = QJsonDocument(found).toJson(QJsonDocument::Compact);
    QVERIFY2(found["marked"].toInt() > 0, described.constData());
    if (lost) {
        // Of 3000 samples, about 3% lost.
        QVERIFY2(found["marked"].toInt() == 3000 && found["arrived"].toInt() < 2970 &&
                     found["arrived"].toInt() > 2800,
                 described.constData());
        QCOMPARE(found["as_sent"].toInt(), found["arrived"].toInt());
    } else {
        QCOMPARE(found["arrived"].toInt(), found["marked"].toInt());
        QCOMPARE(found["as_sent"].toInt(), found["marked"].toInt() - (edited ? 1 : 0));
    }
    // The figure at a JSON pointer ("/steps/pan/step") into what was measured.
    const auto at = [&](const QString& pointer) {
        QJsonValue value = found["measured"];
        for (const QString& key : pointer.split('/', Qt::SkipEmptyParts)) {
            value = value.toObject()[key];
        }
        return value;
    };
    for (const QString& figure : figures) {
        const QStringList parts = figure.split(' ');
        const QJsonValue value = at(parts[0]);
        QVERIFY2(value.isDouble() && value.toDouble() >= parts[1].toDouble() &&
                     value.toDouble() <= parts[2].toDouble(),
                 qPrintable(figure + ": " + described));
    }
    if (!every_one.isEmpty()) {
        QVERIFY2(at(every_one).toInt() == found["as_sent"].toInt(), described.constData());
    }
    QVERIFY2(stream["value_fault_channels"].toArray().contains(
                 kind == "lens delay" ? QStringLiteral("foclen") : QStringLiteral("pan")),
             read.output.constData());

    // The table: one line for the kind, beside the verdict.
    const Finished table = run_to_end(monitor_program, {"--read", capture, "--truth", truth});
    QCOMPARE(table.exit_code, edited ? 1 : 0);
    const QString line = "value fault " + kind + ": 127.0.0.1:47001 camera 1: marked " +
                         QString::number(found["marked"].toInt()) + ", arrived ";
    QVERIFY2(QString::fromUtf8(table.output).contains(line), table.output.constData());
    QVERIFY2(table.output.contains(edited ? "verdict: failed" : "verdict: passed"),
             table.output.constData());
}

// A value fault that changed no value (a grid coarser than a channel that stands still) is
// measured as nothing, and the table says why: not that nothing arrived, which it did.
void tst_MonitorTool::valueFaultWithNothingToShowSaysWhy() {
    const QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const QString capture = directory.filePath("run.pcap");
    const Finished sent = run_to_end(
        send_program, {"--format", "text", "--to", "127.0.0.1:47001", "--duration", "2", "--rate",
                       "50", "--quantize", "x=1", "--truth", truth, "-w", capture});
    QCOMPARE(sent.exit_code, 0);
    const Finished table = run_to_end(monitor_program, {"--read", capture, "--truth", truth});
    QCOMPARE(table.exit_code, 0);
    QVERIFY2(table.output.contains("value fault quantized: 127.0.0.1:47001 camera 1: marked 100, "
                                   "arrived 100, as sent 100; nothing measured: the values that "
                                   "arrived as sent do not differ from the ideal ones where it "
                                   "acts\n"),
             table.output.constData());
}

QTEST_GUILESS_MAIN(tst_MonitorTool)
#include "tst_monitor_tool.moc"
