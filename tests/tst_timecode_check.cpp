// The monitor's check of OpenTrackIO timecodes: the sender's own captures pass at the video
// rates, drop-frame across its minute and ten-minute boundaries, and samples edited by hand
// are counted and named exactly.
#include <QTest>

#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CaptureFiles.h"
#include "ToolProcess.h"
#include "monitor/Reports.h"
#include "monitor/SourceStats.h"
#include "monitor/TimecodeCheck.h"
#include "wire/DatagramReader.h"
#include "wire/Formats.h"

namespace {

using Json = nlohmann::ordered_json;

// The sender's OpenTrackIO samples at `rate` for `duration`, written to `capture` on the
// virtual clock (from 2026-01-01T00:00:00Z, so the timecode starts at midnight), on UTC.
Finished write_samples(const QString& capture, const QString& rate, const QString& duration) {
    // The expected texts of the hand-edited rows say "on UTC", which holds only because
    // `--timestamps utc` is given here: the sender's default timescale is tai. The fixed seed
    // keeps the samples the same from run to run.
    return run_to_end(send_program, {"--format", "opentrackio", "--to", "127.0.0.1:55555", "--rate",
                                     rate, "--duration", duration, "--timestamps", "utc", "--seed",
                                     "3", "-w", capture});
}

// Feeds a capture's datagrams, in the order written, to one reader and keeps what each completed
// sample decodes to. Results of other kinds, such as a segment that completes nothing yet, are
// passed over, so the vector holds one entry per sample and its index is the sample's number.
std::vector<wire::Observation> samples_of(const QString& capture) {
    std::vector<wire::Observation> samples;
    // One reader for the whole capture, because it gathers a sample's segments from call to call;
    // a new one per datagram would never complete a sample sent in several.
    wire::DatagramReader reader;
    for (const capture::Datagram& datagram : read_capture(capture).datagrams) {
        const wire::DatagramReader::Result result = reader.read(datagram.payload);
        if (result.kind == wire::DatagramReader::Kind::sample) {
            // The observation is in the last of the reads. std::get throws if that read holds
            // something else, which ends the test rather than leaving a gap in the numbering.
            samples.push_back(std::get<wire::Observation>(result.reads.back().decoded));
        }
    }
    return samples;
}

// The sample with its timing (and timestamp) changed by `edit`.
wire::Observation edited(const wire::Observation& sample,
                         const std::function<void(Json& timing, wire::Timestamp&)>& edit) {
    // Copying an observation copies only the pointer to its details, so the JSON is copied on its
    // own, edited, and put behind a new pointer. Editing it in place would change the sample in
    // `_drop_frame` as well, and with it the rows that run later. The sample must have both
    // details and a timestamp, since both are dereferenced unchecked.
    wire::Observation copy = sample;
    Json details = *sample.details;
    edit(details["timing"], *copy.timestamp);
    copy.details = std::make_shared<const Json>(std::move(details));
    return copy;
}

// Writes seconds and nanoseconds as the monitor's messages do, the nanoseconds padded to nine
// digits: 5 s and 40,000,000 ns give "5.040000000", where an unpadded number would read as 5.4 s.
std::string timestamp_text(const wire::Timestamp& timestamp) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%09u",
                  static_cast<unsigned long long>(timestamp.seconds), timestamp.nanoseconds);
    return text;
}

// Carries at most one second, so `ns` must be below a whole second. For example 0.980000000 and
// 40,000,000 ns add up to 1,020,000,000 ns, which becomes 1.020000000.
wire::Timestamp later(wire::Timestamp timestamp, std::uint32_t ns) {
    timestamp.nanoseconds += ns;
    if (timestamp.nanoseconds >= 1'000'000'000) {
        timestamp.nanoseconds -= 1'000'000'000;
        ++timestamp.seconds;
    }
    return timestamp;
}

}  // namespace

// Checks the timecode figures in two ways. senderCapturesPass runs the sender and the monitor as
// processes and expects no fault in the monitor's JSON. handEditedSamples takes samples that
// initTestCase read from a capture, changes one, and puts them through SourceStats in this
// process, so that the counts, the example texts, the JSON and the table can each be compared
// exactly.
class tst_TimecodeCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void senderCapturesPass_data();
    void senderCapturesPass();
    void handEditedSamples_data();
    void handEditedSamples();

private:
    // Holds every capture the tests write and is removed with the object. File names are built
    // from the rate, so rows do not overwrite one another.
    QTemporaryDir _directory;
    std::vector<wire::Observation> _drop_frame;  // 62 s at 29.97, across the first minute
};

// Qt Test calls this once before the first test, and a failure here keeps the others from running.
// The rows of handEditedSamples all start from a copy of what is read here, so the sender runs
// once for them.
void tst_TimecodeCheck::initTestCase() {
    const QString capture = _directory.filePath("29.97.pcap");
    QCOMPARE(write_samples(capture, "29.97", "62s").exit_code, 0);
    _drop_frame = samples_of(capture);
    // 62 s at 30000/1001 per second is 1858.14 intervals, so samples 0 to 1858 are due within it:
    // 1859.
    QCOMPARE(_drop_frame.size(), std::size_t(1859));
}

void tst_TimecodeCheck::senderCapturesPass_data() {
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("last");  // the last sample's timecode, as the monitor shows it
    QTest::addColumn<bool>("drop_frame");

    // 601 s holds samples 0 to 18011. Ten minutes of drop-frame are 17982 frames, and 18011 -
    // 17982 = 29; the tenth minute drops no labels, so frame 29 is shown as ;29.
    QTest::newRow("29.97 drop-frame past ten minutes") << "29.97"
                                                       << "601s"
                                                       << "00:10:00;29" << true;
    // The last sample is number 3656. At this rate four labels are dropped at minute 1, so it
    // bears the label of count 3660, which is 61 s exactly: 00:01:01;00.
    QTest::newRow("59.94 drop-frame past a minute") << "59.94"
                                                    << "61s"
                                                    << "00:01:01;00" << true;
    QTest::newRow("50 past a minute") << "50"
                                      << "61s"
                                      << "00:01:00:49" << false;
    QTest::newRow("25 past a minute") << "25"
                                      << "61s"
                                      << "00:01:00:24" << false;
    // The last of 14640 samples is number 14639, the second sample of frame 7319. At 120 frames
    // per second that is frame 119 of second 60, and the .1 is its subframe.
    QTest::newRow("240 in frames of two samples") << "240"
                                                  << "61s"
                                                  << "00:01:00:119.1" << false;
}

// The monitor reads the sender's capture and finds every timecode in step with the one before
// and with its timestamp.
void tst_TimecodeCheck::senderCapturesPass() {
    QFETCH(QString, rate);
    QFETCH(QString, duration);
    QFETCH(QString, last);
    QFETCH(bool, drop_frame);
    // The suffix keeps the 29.97 row from writing over the capture made in initTestCase.
    const QString capture = _directory.filePath(rate + ".pass.pcap");
    QCOMPARE(write_samples(capture, rate, duration).exit_code, 0);
    const Finished monitored =
        run_to_end(monitor_program, {"--read", capture, "--json", "--summary"});
    QCOMPARE(monitored.exit_code, 0);
    Json source;
    // Each line of output is a JSON report of its own, and the last one of type "source" is kept.
    // The output is trimmed first because the empty piece after a final newline would not parse.
    for (const QByteArray& line : monitored.output.trimmed().split('\n')) {
        const Json report = Json::parse(line.toStdString());
        if (report.value("type", "") == "source") {
            source = report;
        }
    }
    QVERIFY2(source.is_object(), monitored.output.constData());
    const Json& timecode = source.at("timecode");
    // Zero faults mean something only if every sample was looked at, so this comes before the
    // counts.
    QCOMPARE(timecode.at("checked").get<std::uint64_t>(),
             source.at("samples_total").get<std::uint64_t>());
    for (const char* count : {"skipped", "repeated", "disagreeing"}) {
        QVERIFY2(timecode.at(count).get<std::uint64_t>() == 0, count);
    }
    for (const char* first : {"first_skipped", "first_repeated", "first_disagreeing"}) {
        QVERIFY2(timecode.at(first).is_null(), timecode.at(first).dump().c_str());
    }
    // The run went as far as the row says: past the boundary it is about.
    const Json& sent = source.at("timing").at("timecode");
    // Built again from the JSON fields so that timecode_text writes it the way the monitor does,
    // semicolon and subframe included. The subframe is optional and stays unset when the report
    // has none.
    wire::opentrackio::Timecode latest;
    latest.hours = sent.at("hours").get<int>();
    latest.minutes = sent.at("minutes").get<int>();
    latest.seconds = sent.at("seconds").get<int>();
    latest.frames = sent.at("frames").get<int>();
    latest.drop_frame = sent.at("dropFrame").get<bool>();
    if (sent.contains("subFrame")) {
        latest.sub_frame = sent.at("subFrame").get<std::uint32_t>();
    }
    QCOMPARE(QString::fromStdString(tools::monitor::timecode_text(latest)), last);
    QCOMPARE(latest.drop_frame, drop_frame);
}

void tst_TimecodeCheck::handEditedSamples_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("repeated");
    QTest::addColumn<int>("disagreeing");

    // Sample 100 is labelled ;11 and sample 101 is ;11 as well, yet no repeat is expected: one
    // wrong label must not be counted again on the good sample after it. The same goes for the
    // repeated frame, where ;11 follows ;09 without a skip.
    QTest::newRow("a frame skipped") << "skip" << 1 << 0 << 1;
    QTest::newRow("a frame repeated") << "repeat" << 0 << 1 << 1;
    // The timestamp goes back along with the label, so the two agree and only the repeat is left
    // to count.
    QTest::newRow("a frame repeated with its timestamp") << "repeat with timestamp" << 0 << 1 << 0;
    QTest::newRow("a timestamp a frame late") << "late timestamp" << 0 << 0 << 1;
    QTest::newRow("a dropped frame number sent") << "dropped label" << 1 << 0 << 1;
    QTest::newRow("a sample without its rate") << "no sample rate" << 0 << 0 << 0;
    // With sample 100 gone the labels go from ;09 to ;11, but the sequence numbers jump too, and a
    // lost sample must not be taken for a skipped timecode.
    QTest::newRow("a sample lost") << "lost" << 0 << 0 << 0;
    QTest::newRow("a sample twice") << "copy" << 0 << 0 << 0;
    QTest::newRow("its frame rate in wider terms") << "wider rate" << 0 << 0 << 0;
    QTest::newRow("as sent") << "none" << 0 << 0 << 0;
}

// The 29.97 drop-frame samples with one edited, each fault counted once and its first example
// named: sample 100 is 00:00:03;10, sample 1800 the first of minute 1, 00:01:00;02.
void tst_TimecodeCheck::handEditedSamples() {
    QFETCH(QString, edit);
    QFETCH(int, skipped);
    QFETCH(int, repeated);
    QFETCH(int, disagreeing);
    std::vector<wire::Observation> samples = _drop_frame;
    const std::size_t at = edit == "dropped label" ? 1800 : 100;
    const wire::Observation before = samples[at - 1];
    // Taken before any edit, so it is the timestamp as sent. The late-timestamp case reads the
    // edited sample instead, because there the monitor must quote the changed one.
    const std::string stamp = timestamp_text(*samples[at].timestamp);
    std::string first_skipped;
    std::string first_repeated;
    std::string first_disagreeing;
    if (edit == "skip") {
        samples[at] = edited(
            samples[at], [](Json& timing, wire::Timestamp&) { timing["timecode"]["frames"] = 11; });
        first_skipped = "sequence 100: 00:00:03;11 after 00:00:03;09, expected 00:00:03;10";
        first_disagreeing = "sequence 100: 00:00:03;11, where sampleTimestamp " + stamp +
                            " on UTC gives 00:00:03;10";
    } else if (edit == "repeat" || edit == "repeat with timestamp") {
        const bool with_timestamp = edit == "repeat with timestamp";
        samples[at] = edited(samples[at], [&](Json& timing, wire::Timestamp& timestamp) {
            timing["timecode"] = before.details->at("timing").at("timecode");
            if (with_timestamp) {
                timestamp = *before.timestamp;
            }
        });
        first_repeated = "sequence 100: 00:00:03;09 again, as the sample before";
        if (!with_timestamp) {
            first_disagreeing = "sequence 100: 00:00:03;09, where sampleTimestamp " + stamp +
                                " on UTC gives 00:00:03;10";
        }
    } else if (edit == "late timestamp") {
        // A frame lasts about 33.37 ms, so 40 ms puts sample 100 at 101.2 frames; the part of a
        // frame is cut off and the timestamp gives ;11.
        samples[at] = edited(samples[at], [](Json&, wire::Timestamp& timestamp) {
            timestamp = later(timestamp, 40'000'000);  // more than a frame, less than two
        });
        first_disagreeing = "sequence 100: 00:00:03;10, where sampleTimestamp " +
                            timestamp_text(*samples[at].timestamp) + " on UTC gives 00:00:03;11";
    } else if (edit == "dropped label") {
        // 00:01:00;00 and ;01 are no labels in drop-frame: the count goes 00:00:59;29, 00:01:00;02.
        samples[at] = edited(
            samples[at], [](Json& timing, wire::Timestamp&) { timing["timecode"]["frames"] = 0; });
        first_skipped = "sequence 1800: 00:01:00;00 after 00:00:59;29, expected 00:01:00;02";
        first_disagreeing = "sequence 1800: 00:01:00;00, where sampleTimestamp " + stamp +
                            " on UTC gives 00:01:00;02";
    } else if (edit == "no sample rate") {
        // Neither checked against the one before nor against its timestamp, and wrong.
        samples[at] = edited(samples[at], [](Json& timing, wire::Timestamp&) {
            timing.erase("sampleRate");
            // Frame 20 would be both a skip and a disagreement if it were checked. Sample 101,
            // back at ;11, must not be counted against it either.
            timing["timecode"]["frames"] = 20;
        });
    } else if (edit == "wider rate") {
        // 30000000/1001000 is 30000/1001: the same rate, so the same labels.
        samples[at] = edited(samples[at], [](Json& timing, wire::Timestamp&) {
            Json& rate = timing["timecode"]["frameRate"];
            rate["num"] = rate["num"].get<std::uint64_t>() * 1000;
            rate["denom"] = rate["denom"].get<std::uint64_t>() * 1000;
        });
    } else if (edit == "lost") {
        samples.erase(samples.begin() + std::ptrdiff_t(at));
    } else if (edit == "copy") {
        // The copy goes in front of the original, with the same sequence number, label and
        // timestamp. Inserting an element of the vector into itself is allowed for a single value.
        samples.insert(samples.begin() + std::ptrdiff_t(at), samples[at]);
    }

    // Through the monitor's figures of a source, to its table and its JSON.
    tools::monitor::SourceStats stats(wire::sequence_modulus(wire::Format::opentrackio), 37);
    double arrival = 1767225600.0;
    for (const wire::Observation& sample : samples) {
        stats.add(sample, arrival += 0.033);
    }
    const tools::monitor::SourceReport report = stats.report(arrival, true);
    const std::optional<tools::monitor::TimecodeFigures>& figures = report.timecode;
    QVERIFY(figures);
    // The sample without a rate is counted here as well, and so is the doubled one: the figure
    // follows the number of samples added, 1858 when one is lost and 1860 when one comes twice.
    QCOMPARE(figures->checked, samples.size());
    QCOMPARE(figures->skipped, std::uint64_t(skipped));
    QCOMPARE(figures->repeated, std::uint64_t(repeated));
    QCOMPARE(figures->disagreeing, std::uint64_t(disagreeing));
    QCOMPARE(QString::fromStdString(figures->first_skipped), QString::fromStdString(first_skipped));
    QCOMPARE(QString::fromStdString(figures->first_repeated),
             QString::fromStdString(first_repeated));
    QCOMPARE(QString::fromStdString(figures->first_disagreeing),
             QString::fromStdString(first_disagreeing));

    const tools::monitor::SourceKey key{
        {0x7f000001, 55555}, false, {0x7f000001, 49152}, wire::Format::opentrackio, {}};
    const Json json = Json::parse(tools::monitor::report_json_line(2.0, key, report));
    // A fault that never occurred has an empty example text in the figures and null in the JSON.
    const auto example = [](const std::string& text) {
        return text.empty() ? Json(nullptr) : Json(text);
    };
    // The JSON type keeps its keys in the order given, so comparing the two dumps checks the order
    // of the fields as well as their values.
    const Json expected{{"checked", samples.size()},
                        {"skipped", skipped},
                        {"repeated", repeated},
                        {"disagreeing", disagreeing},
                        {"first_skipped", example(first_skipped)},
                        {"first_repeated", example(first_repeated)},
                        {"first_disagreeing", example(first_disagreeing)}};
    QCOMPARE(QString::fromStdString(json.at("timecode").dump()),
             QString::fromStdString(expected.dump()));

    std::string lines = "  timecode checked " + std::to_string(samples.size()) + "  skipped " +
                        std::to_string(skipped) + "  repeated " + std::to_string(repeated) +
                        "  disagreeing " + std::to_string(disagreeing) + "\n";
    // A fault with no example gets no line. The lines must follow the counts directly and in this
    // order, since the whole text is looked for in the table as one piece.
    for (const auto& [name, text] :
         {std::pair{"skipped", first_skipped}, std::pair{"repeated", first_repeated},
          std::pair{"disagreeing", first_disagreeing}}) {
        if (!text.empty()) {
            lines += "    first " + std::string(name) + ": " + text + "\n";
        }
    }
    const std::string block = tools::monitor::table_block(key, report);
    QVERIFY2(block.find(lines) != std::string::npos, block.c_str());
}

QTEST_GUILESS_MAIN(tst_TimecodeCheck)
#include "tst_timecode_check.moc"
