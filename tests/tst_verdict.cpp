#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <variant>

#include "ToolProcess.h"
#include "TruthRows.h"
#include "capture/PcapReader.h"
#include "monitor/TruthTable.h"
#include "monitor/Verdict.h"
#include "wire/StreamTable.h"
#include "wire/opentrackio/Packet.h"
#include "wire/text/NumberText.h"

using tools::monitor::TruthTable;
using tools::monitor::Verdict;

namespace {

// The sender's run to loopback ports, as a truth file and a capture in `directory`.
struct Run {
    QString truth;
    QString capture;
};

// Pan moves unless `options` say what moves.
Run send(const QTemporaryDir& directory, const QStringList& options) {
    Run run{directory.filePath("truth.csv"), directory.filePath("run.pcap")};
    const QStringList moving =
        options.contains("--move") ? QStringList() : QStringList{"--move", "pan"};
    const Finished finished =
        run_to_end(send_program,
                   QStringList{"--to", "127.0.0.1:47001", "--to", "127.0.0.1:47011", "--duration",
                               "2", "--truth", run.truth, "--pcap-out", run.capture} +
                       moving + options);
    if (finished.exit_code != 0) {
        qFatal("tracking-data-send failed: %s", finished.errors.constData());
    }
    return run;
}

TruthTable table(const QString& path) {
    auto read = TruthTable::read(path.toStdString());
    if (auto* reason = std::get_if<std::string>(&read)) {
        qFatal("%s", reason->c_str());
    }
    return std::move(std::get<TruthTable>(read));
}

// Feeds every datagram of the capture through a reader of its source into `verdict`, as the
// monitor reads a capture, after `edit` has had its way with each one's bytes and destination.
// The sender's capture times are on its virtual clock, the clock of the truth's times too, so
// they are taken as they are. The datagrams `dropped` names are left out, as a capture that
// lacks them.
void feed(const QString& capture, Verdict& verdict,
          const std::function<void(std::size_t, capture::Datagram&)>& edit = {},
          const std::function<bool(const capture::Datagram&)>& dropped = {}) {
    auto opened = capture::PcapReader::open(capture.toStdString());
    QVERIFY(std::holds_alternative<capture::PcapReader>(opened));
    auto& reader = std::get<capture::PcapReader>(opened);
    wire::StreamTable table;
    for (std::size_t index = 0;; ++index) {
        capture::ReadResult next = reader.next();
        auto* datagram = std::get_if<capture::Datagram>(&next);
        if (datagram == nullptr) {
            QVERIFY(std::holds_alternative<capture::CaptureEnd>(next));
            return;
        }
        if (dropped && dropped(*datagram)) {
            continue;
        }
        if (edit) {
            edit(index, *datagram);
        }
        verdict.observe(datagram->destination, datagram->payload, datagram->time_ns,
                        table.read(datagram->destination, datagram->source, datagram->payload));
    }
}

// Makes the first digit from `at` on another digit, keeping the length.
void change_digit(std::string& bytes, std::size_t at) {
    at = bytes.find_first_of("0123456789", at);
    QVERIFY(at != std::string::npos);
    bytes[at] = bytes[at] == '1' ? '2' : '1';
}

// Edits pan in a datagram of each format so that it still reads: a digit of OpenTrackIO's
// "pan" (with its checksum made again), FreeD's pan (with its checksum made again), a digit
// of the text format's fourth value.
void edit_pan(std::string& bytes) {
    if (bytes.starts_with("OTrk")) {
        change_digit(bytes, bytes.find("\"pan\":"));
        const std::uint16_t sum = wire::opentrackio::packet_checksum(bytes, 256);
        bytes[14] = char(sum >> 8);
        bytes[15] = char(sum & 0xff);
    } else if (bytes.starts_with("\xd1")) {
        ++bytes[4];
        --bytes[28];
    } else {
        std::size_t at = bytes.find("PA ");
        for (int space = 0; space < 5; ++space) {
            at = bytes.find(' ', at + 1);
        }
        change_digit(bytes, at);
    }
}

// The file at `path` with its lines as `edit` leaves them.
void rewrite_lines(const QString& path, const std::function<void(QList<QByteArray>&)>& edit) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    edit(lines);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
}

}  // namespace

class TestVerdict : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every datagram of a run with faults, read from its capture, agrees with the truth: the
    // losses, copies, reorderings, corruptions and delays observed are those done.
    void agrees_with_the_truth_data() {
        QTest::addColumn<QStringList>("options");
        const QStringList faults{"--loss", "5",        "--duplicate", "5",      "--reorder",
                                 "5",      "--jitter", "5",           "--seed", "3"};
        // Segmented OpenTrackIO samples of two cameras from one socket to one port cannot be
        // told apart by a reader (it puts segments together by sequence number alone), so
        // those runs have one camera.
        const QStringList two{"--cameras", "2"};
        const QStringList segmented{"--format", "opentrackio", "--segment-size", "200"};
        const QStringList corrupt{"--corrupt", "10"};
        QTest::newRow("text") << QStringList{"--format", "text"} + two + faults;
        QTest::newRow("freed") << QStringList{"--format", "freed"} + two + faults;
        // Every datagram alike: only the send times tell them apart.
        QTest::newRow("freed standing still")
            << QStringList{"--format", "freed", "--move", "pan=10:10"} + two + faults;
        QTest::newRow("opentrackio whole") << QStringList{"--format", "opentrackio"} + two + faults;
        QTest::newRow("opentrackio segmented") << segmented + faults;
        QTest::newRow("text corrupted") << QStringList{"--format", "text"} + two + faults + corrupt;
        QTest::newRow("freed corrupted")
            << QStringList{"--format", "freed"} + two + faults + corrupt;
        QTest::newRow("opentrackio whole corrupted")
            << QStringList{"--format", "opentrackio"} + two + faults + corrupt;
        QTest::newRow("opentrackio segmented corrupted") << segmented + faults + corrupt;
    }
    void agrees_with_the_truth() {
        QFETCH(QStringList, options);
        const QTemporaryDir directory;
        const Run run = send(directory, options);
        Verdict verdict(table(run.truth), 0);
        feed(run.capture, verdict);

        const tools::Json report = verdict.json();
        QVERIFY2(!verdict.failed(), verdict.text().c_str());
        QCOMPARE(report["unknown"].get<std::uint64_t>(), 0U);
        QCOMPARE(report["streams"].size(), options.contains("--cameras") ? 4U : 2U);
        Verdict::Counts all;
        for (std::size_t s = 0; s < report["streams"].size(); ++s) {
            const Verdict::Counts& truth = verdict.truth_counts(s);
            const Verdict::Counts& observed = verdict.observed_counts(s);
            const tools::Json& stream = report["streams"][s];
            QCOMPARE(stream["observed"]["lost"].get<std::uint64_t>(), truth.lost);
            QCOMPARE(observed.sent, truth.sent);
            QCOMPARE(observed.duplicated, truth.duplicated);
            QCOMPARE(observed.reordered, truth.reordered);
            QCOMPARE(observed.corrupted, truth.corrupted);
            QCOMPARE(observed.delayed, truth.delayed);
            // The capture's times are the truth's send times: each datagram was matched to
            // its own row.
            QCOMPARE(stream["latency_ms"]["max"].get<double>(), 0.0);
            all.lost += truth.lost;
            all.duplicated += truth.duplicated;
            all.reordered += truth.reordered;
            all.corrupted += truth.corrupted;
        }
        QVERIFY(all.lost > 0 && all.duplicated > 0 && all.reordered > 0);
        QCOMPARE(all.corrupted > 0, options.contains("--corrupt"));
    }

    // A datagram with another value than the truth's, or one the truth does not list, fails
    // the run; the field that differs is named.
    void finds_what_the_truth_does_not_say_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("elsewhere");  // sent to a port no row names, not edited
        QTest::addColumn<bool>("all");        // every datagram, not only the tenth
        QTest::addColumn<QString>("field");
        QTest::newRow("text pan edited") << "text" << false << false << "pan";
        QTest::newRow("freed pan edited") << "freed" << false << false << "pan";
        QTest::newRow("opentrackio pan edited") << "opentrackio" << false << false << "pan";
        QTest::newRow("to another port") << "text" << true << false << "";
        // As when a relay's output is judged against the sender's truth file: the text says
        // what to look at.
        QTest::newRow("all to another port") << "text" << true << true << "";
    }
    void finds_what_the_truth_does_not_say() {
        QFETCH(QString, format);
        QFETCH(bool, elsewhere);
        QFETCH(bool, all);
        QFETCH(QString, field);
        const QTemporaryDir directory;
        const Run run = send(directory, {"--format", format, "--seed", "5"});
        Verdict verdict(table(run.truth), 0);
        std::uint64_t moved = 0;
        feed(run.capture, verdict, [&](std::size_t index, capture::Datagram& datagram) {
            if (index == 10 || all) {
                if (elsewhere) {
                    datagram.destination.port = 47099;
                    ++moved;
                } else {
                    edit_pan(datagram.payload);
                }
            }
        });

        QVERIFY(verdict.failed());
        const tools::Json report = verdict.json();
        QCOMPARE(report["unknown"].get<std::uint64_t>(), moved);
        const bool hinted = verdict.text().find("no destination of the truth file was watched") !=
                            std::string::npos;
        QCOMPARE(hinted, all);
        if (!elsewhere) {
            QCOMPARE(report["differences_first"].size(), 1U);
            const tools::Json& difference = report["differences_first"][0];
            QCOMPARE(QString::fromStdString(difference["field"].get<std::string>()), field);
            QVERIFY(difference["truth"] != difference["received"]);
            // In full, with the sample's due time, in the JSON and the text alike.
            const auto due = difference["due_ns"].get<std::int64_t>();
            QCOMPARE(QString::fromStdString(difference["due_s_text"].get<std::string>()),
                     QString::asprintf("%lld.%09lld", static_cast<long long>(due / 1000000000),
                                       static_cast<long long>(due % 1000000000)));
            const std::string line =
                "due_ns " + std::to_string(due) + ": " + field.toStdString() + " truth " +
                wire::text::number_text(difference["truth"].get<double>()) + ", received " +
                wire::text::number_text(difference["received"].get<double>());
            QVERIFY2(verdict.text().find(line) != std::string::npos, verdict.text().c_str());
        }
    }

    // A datagram the truth says was sent and that did not arrive is missing: none may be on
    // the sender's own clock, and live only the share the allowance gives each stream.
    void judges_what_went_missing_data() {
        // Of each destination's datagrams in the capture, every so many dropped; 0: none; -1:
        // all of those to port 47011, as a recording of port 47001 alone holds.
        QTest::addColumn<int>("every");
        QTest::addColumn<double>("allowed");  // the share of each stream that may go missing
        QTest::addColumn<bool>("failed");
        QTest::newRow("all there") << 0 << 0.0 << false;
        QTest::newRow("every 4th missing, none allowed") << 4 << 0.0 << true;
        QTest::newRow("every 4th missing, 30% allowed") << 4 << 0.3 << false;
        QTest::newRow("every 4th missing, 20% allowed") << 4 << 0.2 << true;
        QTest::newRow("every 50th missing, 5% allowed") << 50 << 0.05 << false;
        QTest::newRow("a destination not in the capture") << -1 << 0.0 << false;
    }
    void judges_what_went_missing() {
        QFETCH(int, every);
        QFETCH(double, allowed);
        QFETCH(bool, failed);
        const QTemporaryDir directory;
        const Run run = send(directory, {"--format", "freed", "--loss", "5", "--seed", "2"});
        Verdict verdict(table(run.truth), 0, Verdict::Allowance{allowed});
        std::uint64_t dropped = 0;
        std::map<std::uint16_t, int> seen;  // by destination port
        feed(run.capture, verdict, {}, [&](const capture::Datagram& datagram) {
            const bool drop = every < 0
                                  ? datagram.destination.port == 47011
                                  : every > 0 && seen[datagram.destination.port]++ % every == 0;
            dropped += drop;
            return drop;
        });

        QVERIFY2(verdict.failed() == failed, verdict.text().c_str());
        const tools::Json report = verdict.json();
        std::uint64_t missing = 0;
        for (std::size_t s = 0; s < report["streams"].size(); ++s) {
            const tools::Json& stream = report["streams"][s];
            QCOMPARE(stream["watched"].get<bool>(),
                     every >= 0 || stream["destination"] == "127.0.0.1:47001");
            missing += stream["missing"].get<std::uint64_t>();
            // What the sender lost on purpose is the truth's, not missing.
            QCOMPARE(stream["observed"]["lost"].get<std::uint64_t>(),
                     verdict.truth_counts(s).lost + stream["missing"].get<std::uint64_t>());
            QVERIFY(verdict.truth_counts(s).lost > 0);
        }
        QCOMPARE(missing, dropped);
        const std::string first_missing =
            ", missing " + std::to_string(report["streams"][0]["missing"].get<std::uint64_t>());
        QVERIFY2(verdict.text().find(first_missing) != std::string::npos, verdict.text().c_str());
        QCOMPARE(verdict.text().find("(too many)") != std::string::npos, failed);
    }

    // Latency from the due time holds what the sender added; from the send, the path's own,
    // which on the sender's own clock is none.
    void latency_from_due_and_from_sent_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<double>("from_due");
        QTest::newRow("on time") << QStringList{"--format", "text"} << 0.0;
        QTest::newRow("delayed 50 ms") << QStringList{"--format", "text", "--delay", "50"} << 50.0;
        QTest::newRow("freed delayed 50 ms")
            << QStringList{"--format", "freed", "--delay", "50"} << 50.0;
    }
    void latency_from_due_and_from_sent() {
        QFETCH(QStringList, options);
        QFETCH(double, from_due);
        const QTemporaryDir directory;
        const Run run = send(directory, options);
        Verdict verdict(table(run.truth), 0);
        feed(run.capture, verdict);

        const tools::Json report = verdict.json();
        for (const tools::Json& stream : report["streams"]) {
            for (const char* figure : {"p50", "p99", "max"}) {
                QCOMPARE(stream["latency_from_due_ms"][figure].get<double>(), from_due);
                QCOMPARE(stream["latency_from_sent_ms"][figure].get<double>(), 0.0);
                QCOMPARE(stream["latency_ms"][figure].get<double>(),
                         stream["latency_from_sent_ms"][figure].get<double>());
            }
        }
        const std::string due_max = std::to_string(int(from_due));
        QVERIFY2(verdict.text().find("latency ms from due p50 " + due_max) != std::string::npos &&
                     verdict.text().find("from sent p50 0") != std::string::npos,
                 verdict.text().c_str());
    }

    // A damaged truth file is refused with the line and what is wrong with it.
    void refuses_a_damaged_truth_file_data() {
        QTest::addColumn<int>("line");  // of a good file, replaced by `text`; 0: appended; -1:
                                        // the last row cut at `text`'s length, as still written
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a truth file")
            << 1 << QByteArray("a,b,c") << "truth.csv:1: not a truth file";
        QTest::newRow("fields missing")
            << 2 << QByteArray("1,2,3") << "truth.csv:2: 3 fields, not 31";
        QTest::newRow("quote left open") << 3 << QByteArray("1,\"2") << "truth.csv:3: a quote";
        QTest::newRow("line too long") << 0 << QByteArray(70000, 'x') << "longer than 65536 bytes";
        QTest::newRow("ends mid-row, in its fault")
            << -1 << QByteArray(3, 'x') << "the file ends mid-row";
        QTest::newRow("ends mid-row, before its line end")
            << -1 << QByteArray(0, 'x') << "the file ends mid-row";
    }
    void refuses_a_damaged_truth_file() {
        QFETCH(int, line);
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        const QTemporaryDir directory;
        const Run run = send(directory, {"--format", "text", "--seed", "1"});
        rewrite_lines(run.truth, [&](QList<QByteArray>& lines) {
            if (line == -1) {
                lines.removeLast();  // the empty text after the last line end
                lines.last().chop(text.size());
            } else if (line == 0) {
                lines.insert(lines.size() - 1, text);
            } else {
                lines[line - 1] = text;
            }
        });
        auto read = TruthTable::read(run.truth.toStdString());
        QVERIFY(std::holds_alternative<std::string>(read));
        const std::string& refusal = std::get<std::string>(read);
        QVERIFY2(QString::fromStdString(refusal).contains(reason), refusal.c_str());
        QCOMPARE(refusal.find('\n'), std::string::npos);
    }

    // A truth file that an older sender wrote, without the columns added after `fault`
    // since, judges the run as the whole file does; a header cut inside a name is none.
    void reads_a_truth_file_of_an_older_sender_data() {
        QTest::addColumn<int>("dropped");  // columns taken off the end of every line
        QTest::addColumn<bool>("read");
        QTest::newRow("as written") << 0 << true;
        QTest::newRow("without step") << 1 << true;
        QTest::newRow("without due_tai_ns and step") << 2 << true;
        QTest::newRow("without the fault too") << 3 << false;
    }
    void reads_a_truth_file_of_an_older_sender() {
        QFETCH(int, dropped);
        QFETCH(bool, read);
        const QTemporaryDir directory;
        const Run run = send(directory, {"--format", "text", "--seed", "1", "--loss", "10"});
        rewrite_lines(run.truth, [&](QList<QByteArray>& lines) {
            for (QByteArray& line : lines) {
                for (int column = 0; column < dropped && !line.isEmpty(); ++column) {
                    line.truncate(line.lastIndexOf(','));
                }
            }
        });
        auto truth = TruthTable::read(run.truth.toStdString());
        QCOMPARE(std::holds_alternative<TruthTable>(truth), read);
        if (!read) {
            QVERIFY(std::get<std::string>(truth).find("not a truth file") != std::string::npos);
            return;
        }
        Verdict verdict(std::move(std::get<TruthTable>(truth)), 0);
        feed(run.capture, verdict);
        QVERIFY2(!verdict.failed(), verdict.text().c_str());
        const tools::Json report = verdict.json();
        QVERIFY(report["streams"][0]["truth"]["lost"].get<std::uint64_t>() > 0);
    }

    // The value_fault column's texts, as the sender writes them, read into their kinds, and
    // a delay's frames; the ideal values are the columns beside it.
    void reads_the_value_fault_column_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<double>("pose_frames");
        QTest::addColumn<double>("lens_frames");
        QTest::newRow("none") << "none" << QStringList() << 0.0 << 0.0;
        QTest::newRow("every kind but one lost")
            << "pose 2 frames late; lens 1.5 frames late; relocalised; walk; noise; spike; "
               "quantized; tracking lost: held"
            << QStringList{"pose delay", "lens delay", "relocalised", "walk",
                           "noise",      "spike",      "quantized",   "tracking lost: held"}
            << 2.0 << 1.5;
        QTest::newRow("lost to zero")
            << "tracking lost: zero" << QStringList{"tracking lost: zero"} << 0.0 << 0.0;
        QTest::newRow("a delay as %g writes a large one")
            << "lens 1e+06 frames late" << QStringList{"lens delay"} << 0.0 << 1e6;
    }
    void reads_the_value_fault_column() {
        QFETCH(QString, text);
        QFETCH(QStringList, kinds);
        QFETCH(double, pose_frames);
        QFETCH(double, lens_frames);
        const auto faults = tools::monitor::parse_value_faults(text.toStdString());
        QVERIFY(faults.has_value());
        QStringList read;
        for (std::size_t k = 0; k < tools::monitor::value_fault_count; ++k) {
            if (faults->has(tools::monitor::ValueFault(k))) {
                read << QString::fromUtf8(tools::monitor::value_fault_names[k].data(),
                                          int(tools::monitor::value_fault_names[k].size()));
            }
        }
        QCOMPARE(read, kinds);
        QCOMPARE(double(faults->pose_delay_frames), pose_frames);
        QCOMPARE(double(faults->lens_delay_frames), lens_frames);
    }

    // A truth file without the value-fault columns keeps nothing of them; one with them keeps
    // each sample's kinds and ideal values beside its row, and none for its constants.
    void keeps_value_faults_beside_the_rows() {
        const QTemporaryDir directory;
        const TruthTable plain = table(send(directory, {"--format", "text", "--seed", "1"}).truth);
        QVERIFY(!plain.has_value_faults());
        QVERIFY(plain.value_faults(0) == nullptr);
        const TruthTable faulted =
            table(send(directory, {"--format", "text", "--seed", "1", "--noise", "pan=0.1"}).truth);
        QVERIFY(faulted.has_value_faults());
        const auto rows = truth_rows(directory.filePath("truth.csv"));
        QCOMPARE(rows.size(), faulted.rows().size());
        std::size_t samples = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto* faults = faulted.value_faults(i);
            QCOMPARE(faults != nullptr, rows[i].at("message") == "sample");
            if (faults != nullptr) {
                ++samples;
                QVERIFY(faults->has(tools::monitor::ValueFault::noise));
                QCOMPARE(faults->ideal[core::channel_index("pan")],
                         std::stod(rows[i].at("ideal_pan")));
            }
        }
        QVERIFY(samples > 50);
    }

    // Each refused value names its column and the text it refused.
    void refuses_a_damaged_field_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("due_ns") << "due_ns" << QByteArray("12x");
        QTest::newRow("sent_ns before the clock's start") << "sent_ns" << QByteArray("-5");
        QTest::newRow("host name") << "destination" << QByteArray("localhost:9");
        QTest::newRow("channel") << "pan" << QByteArray("1.5.2");
        QTest::newRow("taken") << "taken" << QByteArray("yes");
        QTest::newRow("fault") << "fault" << QByteArray("byte x flipped");
        QTest::newRow("ideal value of a run with value faults")
            << "ideal_pan" << QByteArray("1.5.2");
        QTest::newRow("value fault of no such kind") << "value_fault" << QByteArray("noise; fog");
        QTest::newRow("value fault named twice") << "value_fault" << QByteArray("noise; noise");
        QTest::newRow("value faults without their separator")
            << "value_fault" << QByteArray("walk;noise");
        QTest::newRow("delay of no frames") << "value_fault" << QByteArray("pose x frames late");
        QTest::newRow("delay of 0 frames") << "value_fault" << QByteArray("lens 0 frames late");
        QTest::newRow("tracking lost both held and zero")
            << "value_fault" << QByteArray("tracking lost: held; tracking lost: zero");
    }
    void refuses_a_damaged_field() {
        QFETCH(QString, column);
        QFETCH(QByteArray, text);
        const QTemporaryDir directory;
        QStringList options{"--format", "text", "--seed", "1"};
        // The ideal and value_fault columns come with value faults.
        if (column.startsWith("ideal_") || column == "value_fault") {
            options << "--noise"
                    << "pan=0.1";
        }
        const Run run = send(directory, options);
        rewrite_lines(run.truth, [&](QList<QByteArray>& lines) {
            const int index = int(lines[0].split(',').indexOf(column.toUtf8()));
            QVERIFY(index >= 0);
            QList<QByteArray> fields = lines[4].split(',');
            fields[index] = text;
            lines[4] = fields.join(',');
        });
        auto read = TruthTable::read(run.truth.toStdString());
        QVERIFY(std::holds_alternative<std::string>(read));
        const QString refusal = QString::fromStdString(std::get<std::string>(read));
        QVERIFY2(refusal.contains("truth.csv:5: ") && refusal.contains(text), qPrintable(refusal));
    }
};

QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
