// tracking-data-send with capture files: --pcap-out writes the stream on a virtual clock, the
// same bytes for the same seed, and --replay sends a capture's payloads again byte for byte
// with their spacing, and refuses a file it cannot use with one line.
// QCOMPARE of a JSON value weighs QTest's qfloat16 overload, which needs the whole type.
#include <qfloat16.h>
#include <QTest>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CaptureFiles.h"
#include "LeapSecondLists.h"
#include "LoopbackFlush.h"
#include "TextDatagrams.h"
#include "ToolProcess.h"
#include "TruthRows.h"
#include "UdpReceiver.h"
#include "capture/PcapWriter.h"
#include "core/Rate.h"
#include "wire/freed/Pitfalls.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Pitfalls.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(core::Rate)

namespace {

// 2026-01-01T00:00:00Z, where --pcap-out's clock starts.
constexpr std::int64_t epoch_ns = 1'767'225'600'000'000'000;
constexpr std::uint32_t loopback_ip = 0x7f000001;  // 127.0.0.1

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// A capture of `payloads` sent to UDP `port`, datagram i at `offsets_ms[i]` after the first.
void write_capture(const QString& path, const std::vector<std::string>& payloads,
                   const std::vector<double>& offsets_ms, std::uint16_t port = 7000) {
    auto created = capture::PcapWriter::create(path.toStdString());
    auto& writer = std::get<capture::PcapWriter>(created);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto time_ns = epoch_ns + std::int64_t(std::llround(offsets_ms[i] * 1e6));
        writer.write({time_ns, {loopback_ip, 40000}, {loopback_ip, port}, payloads[i]});
    }
    writer.close();
}

// Payloads of every length from 0 and every byte value, NUL and 0xFF among them.
std::vector<std::string> varied_payloads(std::size_t count) {
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < count; ++i) {
        std::string payload(i % 40, '\0');
        for (std::size_t k = 0; k < payload.size(); ++k) {
            payload[k] = char((i * 7 + k * 31) & 0xff);
        }
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

// Uneven spacing: 1, 8.5, 4, 15, 2.5 ms over and over.
std::vector<double> uneven_offsets(std::size_t count) {
    const double steps[] = {1.0, 8.5, 4.0, 15.0, 2.5};
    std::vector<double> offsets{0.0};
    while (offsets.size() < count) {
        offsets.push_back(offsets.back() + steps[offsets.size() % 5]);
    }
    return offsets;
}

std::vector<double> even_offsets(std::size_t count, double interval_ms) {
    std::vector<double> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        offsets.push_back(double(i) * interval_ms);
    }
    return offsets;
}

// The JSON sample of every OpenTrackIO datagram of a capture, in order.
std::vector<nlohmann::json> opentrackio_samples(const QString& path) {
    std::vector<nlohmann::json> samples;
    for (const capture::Datagram& datagram : read_capture(path).datagrams) {
        samples.push_back(
            nlohmann::json::parse(datagram.payload.substr(wire::opentrackio::header_size)));
    }
    return samples;
}

// How a run of the sender ended, and the payloads that arrived at the test's receiver.
struct Replayed {
    Finished finished;
    std::vector<std::string> received;  // in the order they arrived
};

// Runs the sender to its end, on one CPU with the test, and takes every datagram it sent to
// `receiver` once they have all come through loopback's queue.
Replayed run_receiving(const QStringList& arguments, UdpReceiver& receiver) {
    Replayed replayed;
    const OneCpu one_cpu;
    replayed.finished = run_to_end(send_program, arguments);
    if (!one_cpu.flush_loopback()) {
        qFatal("the flush's marker did not come back");
    }
    for (auto& datagram : received_so_far(receiver)) {
        replayed.received.push_back(std::move(datagram.bytes));
    }
    return replayed;
}

// The due times of a replay's datagrams, from its truth file, against the capture's: the
// first reason why one is not at its offset in the capture divided by `speed` after the
// first (to the nanosecond the division rounds to), or was sent before it was due, or was
// not taken; empty if none.
std::string schedule_fault(const std::vector<std::map<std::string, std::string>>& rows,
                           const std::vector<double>& offsets_ms, double speed) {
    if (rows.size() != offsets_ms.size()) {
        return std::to_string(rows.size()) + " truth rows for " +
               std::to_string(offsets_ms.size()) + " datagrams";
    }
    const std::int64_t first_due_ns = std::stoll(rows.front().at("due_ns"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::int64_t due_ns = std::stoll(row.at("due_ns")) - first_due_ns;
        const double expected_ns = double(std::llround(offsets_ms[i] * 1e6)) / speed;
        const std::string which = "datagram " + std::to_string(i) + ": ";
        if (row.at("sequence") != std::to_string(i) || row.at("taken") != "1") {
            return which + "sequence " + row.at("sequence") + ", taken " + row.at("taken");
        }
        if (std::fabs(double(due_ns) - expected_ns) > 1.0) {
            return which + "due " + std::to_string(due_ns) + " ns after the first, not " +
                   std::to_string(expected_ns);
        }
        if (std::stoll(row.at("sent_ns")) < std::stoll(row.at("due_ns"))) {
            return which + "sent at " + row.at("sent_ns") + " ns, before its due time " +
                   row.at("due_ns");
        }
    }
    return {};
}

}  // namespace

class tst_CaptureTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pcapOutIsTheSameEveryRun_data();
    void pcapOutIsTheSameEveryRun();
    void pcapOutIdentifiersNewEveryRunUnlessSeeded();
    void pcapOutTimestamps();
    void pcapOutHoldsTheTimetable_data();
    void pcapOutHoldsTheTimetable();
    void pcapOutAgreesWithTruth();
    void pitfallsPassTheMonitor_data();
    void pitfallsPassTheMonitor();
    void refused_data();
    void refused();
    void replayKeepsBytesAndSpacing();
    void speedDividesTheSpacing_data();
    void speedDividesTheSpacing();
    void filterPortKeepsOnePort();
    void loopSendsMoreThanTheFile();
    void replayFaultsAgreeWithTruth();
    void badFiles_data();
    void badFiles();

private:
    // The list the sender takes TAI-UTC from where the kernel does not know it.
    const CurrentLeapSecondList _current_list;
};

// The runs' stderr must not depend on how old this machine's tzdata is.
void tst_CaptureTools::initTestCase() { _current_list.use_for_tools(); }

// Two runs with the same seed write the same bytes, truth file included; another seed,
// where the seed makes the values or the faults, writes others.
void tst_CaptureTools::pcapOutIsTheSameEveryRun_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("text, noise") << QStringList{"--move", "pan", "--motion", "noise"};
    QTest::newRow("freed, noise") << QStringList{"--format", "freed",    "--move",
                                                 "pan",      "--motion", "noise"};
    QTest::newRow("text, faults") << QStringList{"--loss",      "10", "--jitter",  "5",
                                                 "--duplicate", "5",  "--reorder", "5"};
    QTest::newRow("opentrackio, noise")
        << QStringList{"--format", "opentrackio", "--move", "pan", "--motion", "noise"};
    QTest::newRow("freed, faults, two cameras")
        << QStringList{"--format", "freed", "--cameras", "2", "--burst", "10:3", "--corrupt", "5"};
}

void tst_CaptureTools::pcapOutIsTheSameEveryRun() {
    QFETCH(QStringList, arguments);
    QTemporaryDir directory;
    const auto run = [&](const QString& name, const QString& seed) {
        const QString path = directory.filePath(name);
        const Finished finished =
            run_to_end(send_program,
                       arguments + QStringList{"--pcap-out", path + ".pcap", "--truth",
                                               path + ".csv", "--duration", "3", "--seed", seed});
        if (finished.exit_code != 0 || !finished.errors.isEmpty()) {
            qFatal("%s", finished.errors.constData());
        }
        return std::pair(file_bytes(path + ".pcap"), file_bytes(path + ".csv"));
    };
    const auto first = run("first", "11");
    const auto again = run("again", "11");
    const auto other = run("other", "12");
    QVERIFY(first.first.size() > 1000);
    QVERIFY(first.first == again.first);
    QVERIFY(first.second == again.second);
    QVERIFY(first.first != other.first);
}

// Without --seed, the OpenTrackIO identifiers are new every run while the noise and the faults
// stay seed 0's: the truth files are the same, the sourceIds and sampleIds are not.
void tst_CaptureTools::pcapOutIdentifiersNewEveryRunUnlessSeeded() {
    QTemporaryDir directory;
    const auto run = [&](const QString& name) {
        const QString path = directory.filePath(name);
        const Finished finished =
            run_to_end(send_program, {"--format", "opentrackio", "--cameras", "2", "--move", "pan",
                                      "--motion", "noise", "--loss", "20", "--pcap-out",
                                      path + ".pcap", "--truth", path + ".csv", "--duration", "2"});
        if (finished.exit_code != 0 || !finished.errors.isEmpty()) {
            qFatal("%s", finished.errors.constData());
        }
        std::set<std::string> source_ids;
        std::set<std::string> sample_ids;
        for (const nlohmann::json& sample : opentrackio_samples(path + ".pcap")) {
            source_ids.insert(sample.at("sourceId").get<std::string>());
            sample_ids.insert(sample.at("sampleId").get<std::string>());
        }
        return std::tuple(file_bytes(path + ".csv"), source_ids, sample_ids);
    };
    const auto [first_truth, first_sources, first_samples] = run("first");
    const auto [again_truth, again_sources, again_samples] = run("again");
    QVERIFY(first_truth.size() > 1000);
    QVERIFY(first_truth == again_truth);
    QCOMPARE(first_sources.size(), std::size_t(2));
    QCOMPARE(again_sources.size(), std::size_t(2));
    std::vector<std::string> shared;
    std::set_intersection(first_sources.begin(), first_sources.end(), again_sources.begin(),
                          again_sources.end(), std::back_inserter(shared));
    std::set_intersection(first_samples.begin(), first_samples.end(), again_samples.begin(),
                          again_samples.end(), std::back_inserter(shared));
    QVERIFY(shared.empty());
}

// --timestamps utc keeps sampleTimestamp the due time itself, to the nanosecond; tai, the
// default, puts it TAI-UTC later and changes nothing else, the timecode least of all: it stays
// the time of day in UTC.
void tst_CaptureTools::pcapOutTimestamps() {
    const std::int64_t tai_minus_utc = kernel_tai_minus_utc().value_or(37);  // else the list's
    QTemporaryDir directory;
    const auto run = [&](const QString& name, const QStringList& arguments) {
        const QString path = directory.filePath(name + ".pcap");
        const Finished finished = run_to_end(
            send_program,
            arguments + QStringList{"--format", "opentrackio", "--rate", "29.97", "--move", "pan",
                                    "--seed", "4", "--pcap-out", path, "--duration", "2"});
        if (finished.exit_code != 0 || !finished.errors.isEmpty()) {
            qFatal("%s", finished.errors.constData());
        }
        return opentrackio_samples(path);
    };
    const std::vector<nlohmann::json> utc = run("utc", {"--timestamps", "utc"});
    const std::vector<nlohmann::json> tai = run("tai", {});
    QCOMPARE(utc.size(), std::size_t(60));
    QCOMPARE(tai.size(), utc.size());
    QCOMPARE(utc.front()["timing"]["sampleTimestamp"],
             nlohmann::json({{"seconds", epoch_ns / 1'000'000'000}, {"nanoseconds", 0}}));
    QCOMPARE(utc.front()["timing"]["timecode"]["seconds"], nlohmann::json(0));
    QCOMPARE(utc.front()["timing"]["timecode"]["frames"], nlohmann::json(0));
    for (std::size_t n = 0; n < utc.size(); ++n) {
        const auto due_ns = epoch_ns + core::sample_offset_ns(core::Rate{30000, 1001}, n);
        const nlohmann::json& utc_time = utc[n]["timing"]["sampleTimestamp"];
        QCOMPARE(utc_time, nlohmann::json({{"seconds", due_ns / 1'000'000'000},
                                           {"nanoseconds", due_ns % 1'000'000'000}}));
        nlohmann::json moved = utc[n];
        moved["timing"]["sampleTimestamp"]["seconds"] =
            utc_time["seconds"].get<std::int64_t>() + tai_minus_utc;
        QCOMPARE(tai[n], moved);
    }
}

// Sample n of the first stream is a record at exactly the epoch plus n·den/num seconds, one
// for each slot in the duration, from 127.0.0.1:49152 to the destination, counting from 0.
void tst_CaptureTools::pcapOutHoldsTheTimetable_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<core::Rate>("rate");
    QTest::addColumn<int>("samples");
    QTest::newRow("50 for 2 s") << QStringList{"--duration", "2"} << core::Rate{50, 1} << 100;
    QTest::newRow("59.94 for 3 s")
        << QStringList{"--rate", "59.94", "--duration", "3"} << core::Rate{60000, 1001} << 180;
    QTest::newRow("7/3 for 10.5 s")
        << QStringList{"--rate", "7/3", "--duration", "10.5"} << core::Rate{7, 3} << 25;
}

void tst_CaptureTools::pcapOutHoldsTheTimetable() {
    QFETCH(QStringList, arguments);
    QFETCH(core::Rate, rate);
    QFETCH(int, samples);
    QTemporaryDir directory;
    const QString path = directory.filePath("out.pcap");
    const Finished finished = run_to_end(
        send_program, arguments + QStringList{"--pcap-out", path, "--to", "127.0.0.9:7001"});
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exit_code, 0);
    const ReadBack back = read_capture(path);
    QCOMPARE(back.error, std::string());
    std::uint64_t n = 0;
    for (const capture::Datagram& datagram : back.datagrams) {
        QCOMPARE(datagram.source, (net::Endpoint{loopback_ip, 49152}));
        QCOMPARE(datagram.destination, (net::Endpoint{0x7f000009, 7001}));
        if (!is_message(datagram.payload, "PA")) {
            continue;
        }
        QCOMPARE(message_items(datagram.payload).back(), std::to_string(n));
        QCOMPARE(datagram.time_ns, epoch_ns + core::sample_offset_ns(rate, n));
        ++n;
    }
    QCOMPARE(n, std::uint64_t(samples));
}

// Lost datagrams are rows but no records; every record is a row taken, sent when the record
// says, delays and all.
void tst_CaptureTools::pcapOutAgreesWithTruth() {
    QTemporaryDir directory;
    const QString path = directory.filePath("out.pcap");
    const QString truth = directory.filePath("truth.csv");
    const Finished finished =
        run_to_end(send_program, {"--pcap-out", path, "--truth", truth, "--duration", "4", "--loss",
                                  "20", "--delay", "50", "--jitter", "30", "--seed", "3"});
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exit_code, 0);
    const ReadBack back = read_capture(path);
    std::vector<std::map<std::string, std::string>> taken;
    int lost = 0;
    int never_sent = 0;
    for (auto& row : truth_rows(truth)) {
        if (row.at("taken") == "1") {
            taken.push_back(std::move(row));
        } else {
            lost += row.at("fault") == "lost";
            never_sent += row.at("fault").find("never sent") != std::string::npos;
        }
    }
    QVERIFY2(lost > 20, QByteArray::number(lost));
    QVERIFY(never_sent > 0);  // still delayed when the four seconds were up
    QCOMPARE(back.datagrams.size(), taken.size());
    bool delayed = false;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const capture::Datagram& datagram = back.datagrams[i];
        QCOMPARE(std::to_string(datagram.time_ns), taken[i].at("sent_ns"));
        QVERIFY(datagram.time_ns < epoch_ns + 4'000'000'000);
        delayed |= taken[i].at("sent_ns") != taken[i].at("due_ns");
        if (is_message(datagram.payload, "PA")) {
            QCOMPARE(message_items(datagram.payload).back(), taken[i].at("sequence"));
        }
    }
    QVERIFY(delayed);
}

// Options that cannot go together, and files that cannot be written: one line and the exit
// status, nothing sent. FILE stands for a good capture of three datagrams, ONE for a capture
// of one datagram, DIR for a folder.
// --fields pitfalls through a capture: every case named once on stderr as it starts and in the
// truth's adjustment of its samples, and the monitor, reading the capture against the truth,
// passes it: each case is a sample a correct receiver reads as the truth says.
void tst_CaptureTools::pitfallsPassTheMonitor_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("names");  // every case, in order
    QStringList opentrackio;
    for (const auto& pitfall : wire::opentrackio::pitfalls()) {
        opentrackio << QString::fromUtf8(pitfall.name.data(), int(pitfall.name.size()));
    }
    QStringList freed;
    for (const auto& pitfall : wire::freed::pitfalls()) {
        freed << QString::fromUtf8(pitfall.name.data(), int(pitfall.name.size()));
    }
    const QStringList json{"--format", "opentrackio", "--encoding", "json"};
    QTest::newRow("json") << json << opentrackio;
    QTest::newRow("cbor in segments of 300")
        << QStringList{"--format", "opentrackio", "--encoding", "cbor", "--segment-size", "300"}
        << opentrackio;
    QTest::newRow("json as 1.0.0")
        << json + QStringList{"--protocol-version", "1.0.0"} << opentrackio;
    QTest::newRow("freed") << QStringList{"--format", "freed", "--camera-id", "7"} << freed;
}

void tst_CaptureTools::pitfallsPassTheMonitor() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, names);
    const QTemporaryDir directory;
    const QString capture = directory.filePath("x.pcap");
    const QString truth = directory.filePath("t.csv");
    const Finished sent = run_to_end(
        send_program, options + QStringList{"--fields", "pitfalls", "--rate", "10", "--duration",
                                            QString::number(names.size()), "--move", "pan",
                                            "--move", "x", "--seed", "5", "--to", "127.0.0.1:47000",
                                            "--pcap-out", capture, "--truth", truth});
    QVERIFY2(sent.exit_code == 0, sent.errors.constData());
    const QList<QByteArray> lines = sent.errors.trimmed().split('\n');
    QCOMPARE(lines.size(), names.size());
    std::map<std::string, int> samples_of;
    for (const auto& row : truth_rows(truth)) {
        const std::string& adjustment = row.at("adjustment");
        if (row.at("segment") == "0") {
            samples_of[adjustment.substr(0, adjustment.find_first_of(",;"))] += 1;
        }
    }
    for (int k = 0; k < names.size(); ++k) {
        QVERIFY2(lines[k].startsWith("tracking-data-send: pitfalls: " + names[k].toUtf8() + ": "),
                 lines[k].constData());
        QCOMPARE(samples_of["pitfall: " + names[k].toStdString()], 10);
    }
    // FreeD's camera ID cases change the stream's identity, which a truth file holds to one per
    // camera: that capture is read without it, and must hold nothing malformed.
    const bool freed = options.contains("freed");
    const Finished judged =
        run_to_end(monitor_program, freed ? QStringList{"--read", capture}
                                          : QStringList{"--read", capture, "--truth", truth});
    QVERIFY2(judged.exit_code == 0, (judged.output + judged.errors).constData());
    QVERIFY2(freed || judged.output.contains("verdict: passed"), judged.output.constData());
    QVERIFY2(judged.output.contains("malformed 0"), judged.output.constData());
}

void tst_CaptureTools::refused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");
    const QString no_sense =
        ": makes no sense with --replay, which sends the capture's bytes as they are";
    QTest::newRow("pcap-out without duration")
        << QStringList{"--pcap-out", "DIR/out.pcap"} << 2 << "--write: needs --duration SECONDS";
    QTest::newRow("pcap-out to a host name")
        << QStringList{"--pcap-out", "DIR/out.pcap", "--duration", "1", "--to", "localhost:7000"}
        << 2 << "--to: \"localhost\" is not a numeric IPv4 address, and --write looks up no names";
    QTest::newRow("pcap-out in a missing folder")
        << QStringList{"--pcap-out", "DIR/none/out.pcap", "--duration", "1"} << 2
        << "--write: cannot write DIR/none/out.pcap: No such file or "
           "directory";
    QTest::newRow("pcap-out to a full disk")
        << QStringList{"--pcap-out", "/dev/full", "--duration", "1"} << 3
        << "--write: writing the capture file failed: No space left on device";
    QTest::newRow("pcap-out with replay")
        << QStringList{"--replay",   "FILE",         "--to",       "127.0.0.1:9",
                       "--pcap-out", "DIR/out.pcap", "--duration", "1"}
        << 2 << "--write: does not go with --replay";
    QTest::newRow("replay without to")
        << QStringList{"--replay", "FILE"} << 2 << "--replay: needs --to HOST:PORT";
    for (const QStringList& option :
         {QStringList{"--format", "freed"}, QStringList{"--move", "pan"},
          QStringList{"--set", "pan=1"}, QStringList{"--path", "DIR/path.csv"},
          QStringList{"--motion", "noise"}, QStringList{"--cameras", "2"},
          QStringList{"--rate", "25"}}) {
        QTest::newRow(qPrintable("replay with " + option.front()))
            << QStringList{"--replay", "FILE", "--to", "127.0.0.1:9"} + option << 2
            << option.front() + no_sense;
    }
    QTest::newRow("speed zero") << QStringList{"--replay",    "FILE",    "--to",
                                               "127.0.0.1:9", "--speed", "0"}
                                << 2 << "--speed: \"0\" is not a number above 0 and at most 1000";
    QTest::newRow("speed above a thousand")
        << QStringList{"--replay", "FILE", "--to", "127.0.0.1:9", "--speed", "1000.5"} << 2
        << "--speed: \"1000.5\" is not a number above 0 and at most 1000";
    QTest::newRow("speed not a number")
        << QStringList{"--replay", "FILE", "--to", "127.0.0.1:9", "--speed", "fast"} << 2
        << "--speed: \"fast\" is not a number above 0 and at most 1000";
    QTest::newRow("filter port zero")
        << QStringList{"--replay", "FILE", "--to", "127.0.0.1:9", "--filter-port", "0"} << 2
        << "--filter-port: \"0\" is not a port from 1 to 65535";
    QTest::newRow("speed without replay")
        << QStringList{"--speed", "2"} << 2 << "--speed: needs --replay";
    QTest::newRow("filter port without replay")
        << QStringList{"--filter-port", "7000"} << 2 << "--filter-port: needs --replay";
    QTest::newRow("loop of one datagram")
        << QStringList{"--replay", "ONE", "--to", "127.0.0.1:9", "--loop"} << 2
        << "--loop: the capture spans no time (one datagram, or all at one instant), so it has "
           "no interval to repeat at";
}

void tst_CaptureTools::refused() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    QTemporaryDir directory;
    const QString file = directory.filePath("good.pcap");
    write_capture(file, {"a", "b", "c"}, {0, 10, 20});
    const QString one = directory.filePath("one.pcap");
    write_capture(one, {"a"}, {0});
    write_bytes(directory.filePath("path.csv"), "time,pan\n0,1\n");
    UdpReceiver receiver;
    for (QString& argument : arguments) {
        argument.replace("127.0.0.1:9", loopback(receiver.port()));
        argument.replace("FILE", file).replace("ONE", one).replace("DIR", directory.path());
    }
    message.replace("DIR", directory.path());
    const auto [finished, received] = run_receiving(arguments, receiver);
    QCOMPARE(QString::fromUtf8(finished.errors), "tracking-data-send: " + message + "\n");
    QCOMPARE(finished.exit_code, exit_code);
    QCOMPARE(received, std::vector<std::string>());
}

// Every payload arrives as it was, in order; by the truth file each fell due at its time in
// the capture after the first, to the nanosecond, and none went out before it fell due; the
// program ends by itself when the capture does. How late a busy machine sends is no figure a
// test can hold it to, and that the live clock wakes at a due time is tst_engine's to check.
void tst_CaptureTools::replayKeepsBytesAndSpacing() {
    QTemporaryDir directory;
    const QString path = directory.filePath("uneven.pcap");
    // A hundred: every length from 0 to 39 and every byte value, in 0.6 s.
    const std::vector<std::string> payloads = varied_payloads(100);
    const std::vector<double> offsets = uneven_offsets(payloads.size());
    write_capture(path, payloads, offsets);
    const QString truth = directory.filePath("truth.csv");
    UdpReceiver receiver;
    const auto [finished, received] =
        run_receiving(QStringList{"--replay", path, "--truth", truth} + to(receiver), receiver);
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exit_code, 0);
    QCOMPARE(received, payloads);
    const std::string fault = schedule_fault(truth_rows(truth), offsets, 1.0);
    QVERIFY2(fault.empty(), fault.c_str());
}

// The capture's spacing divided by the speed, to the nanosecond, by the truth file's due times.
void tst_CaptureTools::speedDividesTheSpacing_data() {
    QTest::addColumn<QString>("speed");
    QTest::newRow("twice as fast") << "2";
    QTest::newRow("half as fast") << "0.5";
    QTest::newRow("ten times as fast") << "10";
    QTest::newRow("three times as fast, a third of each step") << "3";
}

void tst_CaptureTools::speedDividesTheSpacing() {
    QFETCH(QString, speed);
    QTemporaryDir directory;
    const QString path = directory.filePath("uneven.pcap");
    const std::vector<std::string> payloads = varied_payloads(41);
    const std::vector<double> offsets = uneven_offsets(payloads.size());
    write_capture(path, payloads, offsets);
    const QString truth = directory.filePath("truth.csv");
    UdpReceiver receiver;
    const auto [finished, received] = run_receiving(
        QStringList{"--replay", path, "--speed", speed, "--truth", truth} + to(receiver), receiver);
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exit_code, 0);
    QCOMPARE(received, payloads);
    const std::string fault = schedule_fault(truth_rows(truth), offsets, speed.toDouble());
    QVERIFY2(fault.empty(), fault.c_str());
}

// Only the datagrams to the port given are sent, in their order.
void tst_CaptureTools::filterPortKeepsOnePort() {
    QTemporaryDir directory;
    const QString path = directory.filePath("two-ports.pcap");
    {
        auto created = capture::PcapWriter::create(path.toStdString());
        auto& writer = std::get<capture::PcapWriter>(created);
        for (int i = 0; i < 20; ++i) {
            const std::uint16_t port = i % 3 == 0 ? 7001 : 7000;
            writer.write({epoch_ns + std::int64_t{i} * 5'000'000,
                          {loopback_ip, 40000},
                          {loopback_ip, port},
                          std::to_string(port) + "/" + std::to_string(i)});
        }
        writer.close();
    }
    UdpReceiver receiver;
    const auto [finished, received] = run_receiving(
        QStringList{"--replay", path, "--filter-port", "7001"} + to(receiver), receiver);
    QCOMPARE(finished.exit_code, 0);
    const std::vector<std::string> expected{"7001/0",  "7001/3",  "7001/6", "7001/9",
                                            "7001/12", "7001/15", "7001/18"};
    QCOMPARE(received, expected);
}

// With --loop the capture starts over, one mean interval after its last datagram, until the
// duration is up.
void tst_CaptureTools::loopSendsMoreThanTheFile() {
    QTemporaryDir directory;
    const QString path = directory.filePath("short.pcap");
    const std::vector<std::string> payloads{"one", "two", "three", "four", "five"};
    write_capture(path, payloads, even_offsets(payloads.size(), 10.0));
    UdpReceiver receiver;
    const auto [finished, received] = run_receiving(
        QStringList{"--replay", path, "--loop", "--duration", "1"} + to(receiver), receiver);
    QCOMPARE(finished.exit_code, 0);
    // A loop of 50 ms: about twenty in the second; at least three is past doubt.
    QVERIFY2(received.size() >= 3 * payloads.size(), QByteArray::number(int(received.size())));
    for (std::size_t i = 0; i < received.size(); ++i) {
        QCOMPARE(received[i], payloads[i % payloads.size()]);
    }
}

// Faults apply to a replay as to any stream: what arrives is what the truth file says was
// sent, in its order.
void tst_CaptureTools::replayFaultsAgreeWithTruth() {
    QTemporaryDir directory;
    const QString path = directory.filePath("faults.pcap");
    const std::vector<std::string> payloads = varied_payloads(100);
    write_capture(path, payloads, even_offsets(payloads.size(), 2.0));
    const QString truth = directory.filePath("truth.csv");
    UdpReceiver receiver;
    const auto [finished, received] = run_receiving(
        QStringList{"--replay", path, "--loss", "30", "--seed", "4", "--truth", truth} +
            to(receiver),
        receiver);
    QCOMPARE(finished.exit_code, 0);
    std::vector<std::string> expected;
    for (const auto& row : truth_rows(truth)) {
        QCOMPARE(row.at("format"), std::string("replay"));
        if (row.at("taken") == "1") {
            expected.push_back(payloads[std::stoul(row.at("sequence"))]);
        }
    }
    QVERIFY2(expected.size() > 40 && expected.size() < 95,
             QByteArray::number(int(expected.size())));
    QCOMPARE(received.size(), expected.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        QCOMPARE(received[i], expected[i]);
    }
}

// A file that cannot be replayed is refused with one line before anything is sent; a
// damaged one is sent up to the damage, which is named at the end. FILE stands for the file.
void tst_CaptureTools::badFiles_data() {
    QTest::addColumn<QByteArray>("bytes");  // empty: no file at all
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("message");

    QTemporaryDir directory;
    const QString good = directory.filePath("good.pcap");
    write_capture(good, varied_payloads(10), even_offsets(10, 1.0));
    const QByteArray whole = file_bytes(good);
    // Records: a 24-byte file header, then per record 16 bytes and the frame (14 + 20 + 8 +
    // the payload, which is i % 40 bytes long for datagram i).
    int eighth = 24;
    for (int i = 0; i < 7; ++i) {
        eighth += 16 + 42 + i;
    }
    QByteArray arp = whole.left(24);  // the same file header, then one ARP frame
    QByteArray record(16, '\0');
    record[8] = record[12] = 42;
    QByteArray frame(42, '\0');
    frame[12] = 0x08;
    frame[13] = 0x06;
    arp += record + frame;

    QTest::newRow("missing file") << QByteArray() << QStringList() << 0
                                  << "--replay: cannot read FILE: FILE: No such file or directory";
    QTest::newRow("not a capture") << QByteArray("time,pan\n0,1\n") << QStringList() << 0
                                   << "--replay: cannot read FILE: unknown file format";
    QTest::newRow("no UDP") << arp << QStringList() << 0
                            << "--replay: \"FILE\" holds no UDP datagram in its 1 record";
    QTest::newRow("no UDP to the port")
        << whole << QStringList{"--filter-port", "7001"} << 0
        << "--replay: \"FILE\" holds no UDP datagram to port 7001 in its 10 records";
    QTest::newRow("cut in a record header")
        << whole.left(eighth + 10) << QStringList() << 7
        << "--replay: \"FILE\": record 8: truncated dump file; tried to read 16 header bytes, only "
           "got 10 (after 7 whole datagrams)";
    QTest::newRow("cut in a frame")
        << whole.left(eighth + 16 + 20) << QStringList() << 7
        << "--replay: \"FILE\": record 8: truncated dump file; tried to read 49 captured bytes, "
           "only got 20 (after 7 whole datagrams)";
    QTest::newRow("cut in the first record")
        << whole.left(24 + 16 + 5) << QStringList() << 0
        << "--replay: \"FILE\": record 1: truncated dump file; tried to read 42 captured bytes, "
           "only got 5 (after 0 whole datagrams)";
}

void tst_CaptureTools::badFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, arguments);
    QFETCH(int, sent);
    QFETCH(QString, message);
    QTemporaryDir directory;
    const QString path = directory.filePath("bad.pcap");
    if (!bytes.isEmpty()) {
        write_bytes(path, bytes);
    }
    UdpReceiver receiver;
    const auto [finished, received] =
        run_receiving(QStringList{"--replay", path} + to(receiver) + arguments, receiver);
    QCOMPARE(QString::fromUtf8(finished.errors),
             "tracking-data-send: " + message.replace("FILE", path) + "\n");
    QCOMPARE(finished.exit_code, 2);
    QCOMPARE(int(received.size()), sent);
    const std::vector<std::string> payloads = varied_payloads(std::size_t(sent));
    for (int i = 0; i < sent; ++i) {
        QCOMPARE(received[std::size_t(i)], payloads[std::size_t(i)]);
    }
}

QTEST_GUILESS_MAIN(tst_CaptureTools)
#include "tst_capture_tools.moc"
