// Faults made on purpose: the fault items the sender takes, the model that draws them, and
// the sender into the monitor, through a capture on the virtual clock and live on loopback,
// where the monitor's figures are what the truth file says was done.
#include <QTest>

#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "LoopbackFlush.h"
#include "ToolProcess.h"
#include "TruthRows.h"
#include "engine/Faults.h"
#include "engine/Outgoing.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(engine::FaultSettings)
Q_DECLARE_METATYPE(core::Quantity)
Q_DECLARE_METATYPE(engine::SentDatagram)

namespace {

// What the monitor must report for one destination, worked out from the truth file alone:
// the datagrams that went out, in the order they went, read as the monitor reads them.
struct Expected {
    double drift_ppm = 0.0;  // of the samples' due times against 50 per second
    int samples = 0;
    int constants = 0;
    int malformed = 0;
    int repeats = 0;                  // a counter that had come before
    int reordered = 0;                // a counter below the highest so far that had not come before
    int lost = 0;                     // counters from the first to the highest that never came
    double longest_silence_ms = 0.0;  // between the send times of samples that went out
    double longest_due_gap_ms = 0.0;  // between their due times: what the faults left out
    bool steady_lateness = true;      // every sample went out as long after its due time
};

Expected expected_from(const std::vector<std::map<std::string, std::string>>& rows) {
    Expected expected;
    std::set<std::uint64_t> seen;
    std::optional<std::int64_t> last_sent_ns;
    std::optional<std::int64_t> first_lateness_ns;
    std::optional<std::int64_t> first_due_ns;
    std::optional<std::pair<std::uint64_t, std::int64_t>> latest_due;  // counter, due time
    for (const auto& row : rows) {
        const std::string& fault = row.at("fault");
        if (row.at("taken") != "1") {
            continue;
        }
        if (fault.find("flipped") != std::string::npos) {
            ++expected.malformed;
            continue;
        }
        if (row.at("message") == "constants") {
            ++expected.constants;
            continue;
        }
        ++expected.samples;
        const std::int64_t sent_ns = std::stoll(row.at("sent_ns"));
        const std::int64_t lateness_ns = sent_ns - std::stoll(row.at("due_ns"));
        expected.steady_lateness =
            expected.steady_lateness && lateness_ns == first_lateness_ns.value_or(lateness_ns);
        first_lateness_ns = first_lateness_ns.value_or(lateness_ns);
        if (last_sent_ns) {
            expected.longest_silence_ms =
                std::max(expected.longest_silence_ms, double(sent_ns - *last_sent_ns) / 1e6);
        }
        last_sent_ns = sent_ns;
        const std::uint64_t counter = std::stoull(row.at("sequence"));
        const std::int64_t due_ns = std::stoll(row.at("due_ns"));
        if (latest_due && counter > latest_due->first) {
            expected.longest_due_gap_ms =
                std::max(expected.longest_due_gap_ms, double(due_ns - latest_due->second) / 1e6);
        }
        first_due_ns = first_due_ns.value_or(due_ns - std::int64_t(counter) * 20'000'000);
        if (!latest_due || counter > latest_due->first) {
            latest_due = {counter, due_ns};
        }
        if (seen.count(counter) > 0) {
            ++expected.repeats;
        } else if (!seen.empty() && counter < *seen.rbegin()) {
            ++expected.reordered;
        }
        seen.insert(counter);
    }
    if (!seen.empty()) {
        expected.lost = int(*seen.rbegin() - *seen.begin() + 1 - seen.size());
    }
    // The stream's clock: the due times against the counters.
    if (latest_due && latest_due->first > 0) {
        const double period_s =
            double(latest_due->second - *first_due_ns) / 1e9 / double(latest_due->first);
        expected.drift_ppm = (1.0 / period_s / 50.0 - 1.0) * 1e6;
    }
    return expected;
}

}  // namespace

class tst_Faults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void faultItems_data();
    void faultItems();
    void quantities_data();
    void quantities();
    void sameSeedSameFaults();
    void burstsHaveTheirShareAndLength();
    void faultTextReadsBack_data();
    void faultTextReadsBack();
    void monitorSeesWhatWasDone_data();
    void monitorSeesWhatWasDone();
};

void tst_Faults::faultItems_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<engine::FaultSettings>("settings");
    QTest::addColumn<QString>("error");
    const auto settings = [](auto set) {
        engine::FaultSettings s;
        set(s);
        return s;
    };
    QTest::newRow("loss") << "loss=5"
                          << settings([](engine::FaultSettings& s) { s.loss_percent = 5; }) << "";
    QTest::newRow("burst") << "burst=10:4" << settings([](engine::FaultSettings& s) {
        s.burst_percent = 10;
        s.burst_length = 4;
    }) << "";
    QTest::newRow("outage") << "outage=2/10" << settings([](engine::FaultSettings& s) {
        s.outage_seconds = 2;
        s.outage_every_seconds = 10;
    }) << "";
    QTest::newRow("negative drift")
        << "drift=-50" << settings([](engine::FaultSettings& s) { s.drift_ppm = -50; }) << "";
    QTest::newRow("jitter") << "jitter=2.5"
                            << settings([](engine::FaultSettings& s) { s.jitter_ms = 2.5; }) << "";
    QTest::newRow("loss in percent")
        << "loss=5%" << settings([](engine::FaultSettings& s) { s.loss_percent = 5; }) << "";
    QTest::newRow("burst in percent") << "burst=10%:4" << settings([](engine::FaultSettings& s) {
        s.burst_percent = 10;
        s.burst_length = 4;
    }) << "";
    QTest::newRow("jitter in microseconds")
        << "jitter=500us" << settings([](engine::FaultSettings& s) { s.jitter_ms = 0.5; }) << "";
    QTest::newRow("delay in seconds")
        << "delay=1.5s" << settings([](engine::FaultSettings& s) { s.delay_ms = 1500; }) << "";
    QTest::newRow("outage with units")
        << "outage=500ms/1min" << settings([](engine::FaultSettings& s) {
               s.outage_seconds = 0.5;
               s.outage_every_seconds = 60;
           })
        << "";
    QTest::newRow("delay beyond a minute with a unit")
        << "delay=2min" << engine::FaultSettings{}
        << "fault \"delay=2min\" is not delay=MS, from 0 to 60000";
    QTest::newRow("a percent sign on a time")
        << "jitter=5%" << engine::FaultSettings{}
        << "fault \"jitter=5%\" is not jitter=MS, from 0 to 60000";
    QTest::newRow("a unit on a percentage")
        << "loss=5ms" << engine::FaultSettings{}
        << "fault \"loss=5ms\" is not loss=P (percent), from 0 to 100";
    QTest::newRow("a unit on a drift") << "drift=5s" << engine::FaultSettings{}
                                       << "fault \"drift=5s\" is not drift=PPM, from "
                                          "-100000 to 100000";
    QTest::newRow("loss above 100") << "loss=101" << engine::FaultSettings{}
                                    << "fault \"loss=101\" is not loss=P (percent), from 0 to 100";
    QTest::newRow("loss not a number") << "loss=x" << engine::FaultSettings{}
                                       << "fault \"loss=x\" is not loss=P (percent), from 0 to 100";
    QTest::newRow("negative delay") << "delay=-1" << engine::FaultSettings{}
                                    << "fault \"delay=-1\" is not delay=MS, from 0 to 60000";
    QTest::newRow("burst without length")
        << "burst=10" << engine::FaultSettings{}
        << "fault \"burst=10\" is not burst=P:LEN (percent, mean length of at least 1)";
    QTest::newRow("burst of everything") << "burst=100:3" << engine::FaultSettings{}
                                         << "fault \"burst=100:3\" is not burst=P:LEN, P below 100";
    QTest::newRow("outage longer than its period")
        << "outage=11/10" << engine::FaultSettings{}
        << "fault \"outage=11/10\" is not outage=SECONDS/EVERY, with SECONDS at most EVERY and "
           "EVERY above 0";
    QTest::newRow("unknown fault")
        << "lose=5" << engine::FaultSettings{}
        << "unknown fault \"lose\" (faults: loss, burst, duplicate, reorder, delay, jitter, "
           "corrupt, outage, drift)";
    QTest::newRow("no value") << "loss" << engine::FaultSettings{}
                              << "fault \"loss\" is not loss=P (percent), from 0 to 100";
}

// The one reader of every number with a unit, on the command line and in fault items alike:
// a bare number is in the quantity's own unit, a unit converts to it, and a unit of another
// quantity, a space or a unit alone is refused (NaN here).
void tst_Faults::quantities_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<core::Quantity>("quantity");
    QTest::addColumn<double>("value");
    using core::Quantity;
    const double refused = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("bare seconds") << "30" << Quantity::seconds << 30.0;
    QTest::newRow("seconds") << "1.5s" << Quantity::seconds << 1.5;
    QTest::newRow("milliseconds as seconds") << "250ms" << Quantity::seconds << 0.25;
    QTest::newRow("microseconds as seconds") << "500us" << Quantity::seconds << 0.0005;
    QTest::newRow("minutes") << "2min" << Quantity::seconds << 120.0;
    QTest::newRow("hours") << "1h" << Quantity::seconds << 3600.0;
    QTest::newRow("bare milliseconds") << "20" << Quantity::milliseconds << 20.0;
    QTest::newRow("milliseconds") << "20ms" << Quantity::milliseconds << 20.0;
    QTest::newRow("seconds as milliseconds") << "1.5s" << Quantity::milliseconds << 1500.0;
    QTest::newRow("microseconds as milliseconds") << "500us" << Quantity::milliseconds << 0.5;
    QTest::newRow("percent") << "5%" << Quantity::percent << 5.0;
    QTest::newRow("bare percent") << "5" << Quantity::percent << 5.0;
    QTest::newRow("negative, for the caller to refuse") << "-1s" << Quantity::seconds << -1.0;
    QTest::newRow("a space before the unit") << "20 ms" << Quantity::milliseconds << refused;
    QTest::newRow("a unit alone") << "ms" << Quantity::milliseconds << refused;
    QTest::newRow("an unknown unit") << "20m" << Quantity::seconds << refused;
    QTest::newRow("a unit in capitals") << "20MS" << Quantity::milliseconds << refused;
    QTest::newRow("percent of a time") << "5%" << Quantity::seconds << refused;
    QTest::newRow("a time as percent") << "5s" << Quantity::percent << refused;
    QTest::newRow("two percent signs") << "5%%" << Quantity::percent << refused;
    QTest::newRow("a unit on a plain number") << "5s" << Quantity::plain << refused;
    QTest::newRow("beyond a double in the unit") << "1e306h" << Quantity::milliseconds << refused;
}

void tst_Faults::quantities() {
    QFETCH(QString, text);
    QFETCH(core::Quantity, quantity);
    QFETCH(double, value);
    const std::optional<double> read = core::parse_quantity(text.toStdString(), quantity);
    if (std::isnan(value)) {
        QVERIFY2(!read, qPrintable(QString::number(read.value_or(0.0))));
    } else {
        QVERIFY(read.has_value());
        QCOMPARE(*read, value);
    }
}

void tst_Faults::faultItems() {
    QFETCH(QString, item);
    QFETCH(engine::FaultSettings, settings);
    QFETCH(QString, error);
    engine::FaultSettings parsed;
    const std::optional<std::string> refused = engine::set_fault(parsed, item.toStdString());
    QCOMPARE(QString::fromStdString(refused.value_or("")), error);
    if (!refused) {
        QVERIFY(parsed == settings);
    }
}

// The same settings and seed make the same faults, datagram for datagram; another seed others.
void tst_Faults::sameSeedSameFaults() {
    engine::FaultSettings settings;
    QVERIFY(!engine::set_fault(settings, "loss=10"));
    QVERIFY(!engine::set_fault(settings, "jitter=3"));
    QVERIFY(!engine::set_fault(settings, "corrupt=10"));
    QVERIFY(!engine::set_fault(settings, "duplicate=10"));
    engine::FaultModel first(settings, 7);
    engine::FaultModel again(settings, 7);
    engine::FaultModel other(settings, 8);
    int differ = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string a = first.next(i * 20'000'000LL, 60).text();
        QCOMPARE(again.next(i * 20'000'000LL, 60).text(), a);
        differ += other.next(i * 20'000'000LL, 60).text() != a ? 1 : 0;
    }
    QVERIFY(differ > 500);
}

// A two-state burst model loses about its share of datagrams, in bursts of about its mean
// length.
void tst_Faults::burstsHaveTheirShareAndLength() {
    engine::FaultSettings settings;
    QVERIFY(!engine::set_fault(settings, "burst=10:4"));
    engine::FaultModel model(settings, 1);
    constexpr int draws = 200'000;
    int lost = 0;
    int bursts = 0;
    bool previous = false;
    for (int i = 0; i < draws; ++i) {
        const bool now = model.next(0, 60).lost;
        lost += now ? 1 : 0;
        bursts += now && !previous ? 1 : 0;
        previous = now;
    }
    const double share = double(lost) / draws;
    const double length = double(lost) / bursts;
    QVERIFY2(share > 0.09 && share < 0.11, QByteArray::number(share));
    QVERIFY2(length > 3.6 && length < 4.4, QByteArray::number(length));
}

// The truth file's fault column is read back into what the engine did, to the nanosecond.
void tst_Faults::faultTextReadsBack_data() {
    QTest::addColumn<engine::SentDatagram>("sent");
    QTest::addColumn<QString>("text");

    const auto datagram = [](auto change) {
        engine::SentDatagram sent;
        change(sent);
        return sent;
    };
    QTest::newRow("sent") << engine::SentDatagram{} << "sent";
    QTest::newRow("lost") << datagram([](auto& d) { d.fault.lost = true; }) << "lost";
    QTest::newRow("lost in outage") << datagram([](auto& d) {
        d.fault.lost = true;
        d.fault.in_outage = true;
    }) << "lost in outage";
    QTest::newRow("everything at once") << datagram([](auto& d) {
        d.fault.delay_ns = 2'500'001;
        d.fault.held_back = true;
        d.fault.flipped_byte = 12;
        d.fault.duplicated = true;
    }) << "delayed 2.500001 ms; held back; byte 12 flipped; duplicated";
    QTest::newRow("the second copy")
        << datagram([](auto& d) { d.second_copy = true; }) << "duplicate";
    QTest::newRow("held back past the end") << datagram([](auto& d) {
        d.fault.held_back = true;
        d.never_sent = true;
    }) << "held back; never sent: the run ended first";
}

void tst_Faults::faultTextReadsBack() {
    QFETCH(engine::SentDatagram, sent);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(sent.fault_text()), text);
    const std::optional<engine::FaultRecord> read = engine::parse_fault_text(sent.fault_text());
    QVERIFY(read);
    QVERIFY(read->fault == sent.fault);
    QCOMPARE(read->second_copy, sent.second_copy);
    QCOMPARE(read->never_sent, sent.never_sent);
    for (const char* other : {"", "lost; held back", "delayed 2.5", "byte -1 flipped",
                              "held back; ", "sent; never sent: the run ended first; x"}) {
        QVERIFY2(!engine::parse_fault_text(other), other);
    }
}

// Each fault alone, all at once, and a destination's own faults over the run's: written on
// the virtual clock and read back by the monitor, where every figure is exact; and all at
// once live, on loopback, where the network and the scheduler have their say too.
void tst_Faults::monitorSeesWhatWasDone_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("live");
    const QStringList all_at_once{"--loss",    "3", "--burst",  "3:3",   "--duplicate", "3",
                                  "--reorder", "3", "--delay",  "5",     "--jitter",    "10",
                                  "--corrupt", "3", "--outage", "0.5/2", "--drift",     "200"};
    QTest::newRow("loss") << QStringList{"--loss", "10"} << false;
    QTest::newRow("burst") << QStringList{"--burst", "10:5"} << false;
    QTest::newRow("duplicate") << QStringList{"--duplicate", "10"} << false;
    QTest::newRow("reorder") << QStringList{"--reorder", "10"} << false;
    QTest::newRow("delay") << QStringList{"--delay", "30"} << false;
    QTest::newRow("jitter") << QStringList{"--jitter", "45"} << false;
    QTest::newRow("corrupt") << QStringList{"--corrupt", "10"} << false;
    QTest::newRow("outage") << QStringList{"--outage", "1/3"} << false;
    QTest::newRow("drift") << QStringList{"--drift", "200"} << false;
    QTest::newRow("all at once") << all_at_once << false;
    QTest::newRow("the destination's own loss wins")
        << QStringList{"--loss", "100", "--to-faults", "loss=10"} << false;
    QTest::newRow("all at once, live on loopback") << all_at_once << true;
}

// Four seconds of the sender with the faults into the monitor: every count the monitor
// reports is the one the truth file gives. Offline the capture's times are the send times of
// the truth file, so the silence is exact, and so is the drift where no fault moved a send
// time; live the receive times carry the scheduler's delays, so those two are near it.
void tst_Faults::monitorSeesWhatWasDone() {
    QFETCH(QStringList, faults);
    QFETCH(bool, live);
    QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const QString capture = directory.filePath("run.pcap");
    const std::uint16_t port = live ? free_udp_port() : 7000;
    QString destination = loopback(port);
    const int own = faults.indexOf("--to-faults");
    if (own >= 0) {
        destination += "," + faults[own + 1];
        faults = faults.mid(0, own);
    }
    const QStringList send_arguments =
        QStringList{"--to", destination, "--duration", "4",       "--seed",
                    "7",    "--move",    "pan",        "--truth", truth} +
        faults + (live ? QStringList{} : QStringList{"-w", capture});

    Finished monitored;
    if (live) {
        RunningTool monitor;
        QVERIFY(monitor.start(monitor_program, {"--json", "--listen", loopback(port)}, port));
        const OneCpu one_cpu;  // the sender's datagrams and the flush's marker in one queue
        const Finished sent = run_to_end(send_program, send_arguments);
        QCOMPARE(sent.errors, QByteArray());
        QCOMPARE(sent.exit_code, 0);
        // The sender sends what it delays before it ends, or records that it never did: once
        // what it sent is in the monitor's socket, the monitor has it all.
        QVERIFY(one_cpu.flush_loopback());
        monitored = monitor.stop(SIGTERM);
    } else {
        const Finished sent = run_to_end(send_program, send_arguments);
        QCOMPARE(sent.errors, QByteArray());
        QCOMPARE(sent.exit_code, 0);
        monitored = run_to_end(monitor_program, {"--json", "--read", capture, "--truth", truth});
    }

    const auto rows = truth_rows(truth);
    const Expected expected = expected_from(rows);
    QCOMPARE(monitored.errors, QByteArray());
    QCOMPARE(monitored.exit_code, expected.malformed > 0 ? 1 : 0);
    QJsonObject report;
    for (const QJsonObject& candidate : json_objects(monitored.output)) {
        if (candidate["identity"].toObject()["format"].toString() == "text") {
            report = candidate;
        }
    }
    QVERIFY2(!report.isEmpty(), monitored.output.constData());
    if (!live) {
        // Judged against the truth file, the capture holds what the sender says it did, each
        // datagram at the time it was sent.
        QJsonObject verdict;
        for (const QJsonObject& candidate : json_objects(monitored.output)) {
            if (candidate["type"].toString() == "verdict") {
                verdict = candidate["verdict"].toObject();
            }
        }
        QVERIFY2(!verdict.isEmpty(), monitored.output.constData());
        QCOMPARE(verdict["failed"].toBool(true), false);
        QCOMPARE(verdict["unknown"].toInt(-1), 0);
        const QJsonArray streams = verdict["streams"].toArray();
        QCOMPARE(streams.size(), 1);
        const QJsonObject stream = streams[0].toObject();
        QCOMPARE(stream["observed"].toObject(), stream["truth"].toObject());
        QCOMPARE(stream["missing"].toInt(-1), 0);
        QCOMPARE(stream["differing"].toInt(-1), 0);
        QCOMPARE(stream["latency_from_sent_ms"].toObject()["max"].toDouble(-1.0), 0.0);
    }
    QCOMPARE(report["samples_total"].toInt(), expected.samples);
    QCOMPARE(report["constants_total"].toInt(), expected.constants);
    QCOMPARE(report["malformed"].toObject()["count"].toInt(), expected.malformed);
    const QJsonObject sequence = report["sequence"].toObject();
    QCOMPARE(sequence["repeats"].toInt(), expected.repeats);
    QCOMPARE(sequence["reordered"].toInt(), expected.reordered);
    QCOMPARE(sequence["lost"].toInt(), expected.lost);
    QCOMPARE(sequence["pending"].toInt(), 0);
    QCOMPARE(sequence["backwards_jumps"].toInt(), 0);
    // Offline, the capture's times are the send times to the nanosecond, and the report
    // gives milliseconds to three places. Live, the monitor's receive times carry the
    // scheduler's delays, which on a loaded machine (a sanitizer build beside other work)
    // reach tens of milliseconds; an outage's silence is a second, far from any ordinary
    // interval either way.
    const double silence = report["longest_silence_ms"].toDouble();
    QVERIFY2(
        std::fabs(silence - expected.longest_silence_ms) < (live ? 50.0 : 0.001),
        qPrintable(QStringLiteral("%1 against %2").arg(silence).arg(expected.longest_silence_ms)));

    const QString name = QTest::currentDataTag();
    const bool each_fault_shows =
        name.startsWith("all at once") || name == "drift" || name == "delay" || name == "jitter" ||
        expected.malformed + expected.repeats + expected.reordered + expected.lost > 0;
    QVERIFY2(each_fault_shows, "the fault did nothing in four seconds");
    if (!live && expected.steady_lateness) {
        // Every sample went out alike after its due time (at it, or a fixed delay later), so
        // the monitor fits a line parallel to the due times that the truth file's drift comes
        // from: the two agree but for rounding, the monitor's times being seconds since 1970
        // in doubles, a quarter of a microsecond apart, and its report's three places.
        const double drift = report["rate"].toObject()["drift_ppm"].toDouble(1e9);
        QVERIFY2(
            std::fabs(drift - expected.drift_ppm) < 0.05,
            qPrintable(
                QStringLiteral("monitor %1 ppm, truth %2 ppm").arg(drift).arg(expected.drift_ppm)));
    }
    if (name == "drift") {
        QVERIFY(expected.steady_lateness);
        QVERIFY2(std::fabs(expected.drift_ppm - 200.0) < 0.01,
                 QByteArray::number(expected.drift_ppm));
    }
    if (name == "outage") {
        // The outage left a second of samples out, by their due times.
        QVERIFY2(expected.longest_due_gap_ms >= 1000.0,
                 QByteArray::number(expected.longest_due_gap_ms));
    }
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
