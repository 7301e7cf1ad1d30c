// tracking-data-send --motion axes: each step on the wire in every format, as docs/protocol.md's
// table of axes says a receiver reads it, the truth file's step column and the line on stderr.
#include <QTest>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CaptureFiles.h"
#include "ToolProcess.h"
#include "TruthRows.h"
#include "UdpReceiver.h"
#include "core/TrackingFrame.h"
#include "wire/DatagramReader.h"

// One run of the sender written to a capture on the virtual clock, read back: its samples in
// order (with the bytes of each), the truth rows of those samples and the axis lines.
struct AxisRun {
    // Holds -1 until run_axes fills it in, so a run that never took place fails the tests'
    // comparison with 0.
    int exit_code = -1;
    // Index i means the same sample here, in `bytes` and in `step_names`. run_axes adds to the
    // first two together and to the third from the truth rows, so the tests compare the sizes
    // before they index.
    std::vector<wire::Observation> samples;
    std::vector<std::string> bytes;       // each sample's datagram
    std::vector<std::string> step_names;  // the truth file's step column, sample by sample
    QList<QByteArray> lines;              // on stderr, without "tracking-data-send: axes: "
    // Kept apart from `lines` so that a test can demand it be empty: a warning the sender did not
    // print before then fails the test.
    QByteArray errors;                    // anything else on stderr
};

using namespace std::chrono_literals;

namespace {

// Runs the sender to its end with a capture file and a truth file, then takes everything the tests
// need out of both and out of stderr. `arguments` come after the common ones and add the format,
// rate, duration and channels. The exit code is only recorded here; each caller checks it.
AxisRun run_axes(const QStringList& arguments) {
    AxisRun run;
    // The directory and both files go when this function returns, so they are read into `run`
    // before then.
    QTemporaryDir directory;
    const QString capture = directory.filePath("axes.pcap");
    const QString truth = directory.filePath("truth.csv");
    const Finished finished =
        run_to_end(send_program, QStringList{"--to", "127.0.0.1:7000", "--motion", "axes", "-w",
                                             capture, "--truth", truth, "--quiet"} +
                                     arguments);
    run.exit_code = finished.exit_code;
    const QByteArray prefix = "tracking-data-send: axes: ";
    // The last newline leaves an empty piece at the end of the split, which the test for an empty
    // line below drops.
    for (const QByteArray& line : finished.errors.split('\n')) {
        if (line.startsWith(prefix)) {
            run.lines.append(line.mid(prefix.size()));
        } else if (!line.isEmpty()) {
            run.errors += line + '\n';
        }
    }
    // A single reader takes the whole capture in order, as a receiver would.
    wire::DatagramReader reader;
    for (const capture::Datagram& datagram : read_capture(capture).datagrams) {
        const wire::DatagramReader::Result result = reader.read(datagram.payload);
        // Datagrams of other kinds are passed over, so that sample k here is the k-th sample row
        // of the truth file. The observation is the last read of the datagram; std::get throws if
        // that holds something else.
        if (result.kind == wire::DatagramReader::Kind::sample) {
            run.samples.push_back(std::get<wire::Observation>(result.reads.back().decoded));
            run.bytes.push_back(datagram.payload);
        }
    }
    // The truth file has rows for other messages too. Leaving them out keeps step_names in line
    // with `samples`. A missing column makes at() throw instead of giving an empty name.
    for (const auto& row : truth_rows(truth)) {
        if (row.at("message") == "sample") {
            run.step_names.push_back(row.at("step"));
        }
    }
    return run;
}

// The value a channel rests at in the axis checks: 0, or a lens channel's middle of its
// default limits.
double rest_of(std::size_t channel) {
    // With foclen's default limits of 10 and 100 this gives 55, the value of the "foclen 55"
    // steps. Position and angle channels rest at 0 whatever their limits.
    const core::Channel& c = core::channels[channel];
    return c.kind == core::ChannelKind::lens ? std::lerp(c.default_min, c.default_max, 0.5) : 0.0;
}

// The shortest text that reads back as `value`, as step names write numbers.
std::string shortest(double value) {
    // std::to_chars without a precision gives the shortest text that reads back the same: 55.0
    // becomes "55" and 0.01 stays "0.01". It writes no terminating zero, so the string is built
    // from the start and the returned end. The longest double fits in 32 characters.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// `b` is the expected value and sets the scale: the tolerance is 1e-9 up to a size of 1 and grows
// with `b` beyond it, to 1.79e-7 at -179. A NaN in `a` is never near.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// A FreeD message's signed 24-bit field at `offset`.
qint64 freed_field(const std::string& bytes, std::size_t offset) {
    // The cast to std::uint8_t comes first because char may be signed: a byte of 0xFA would
    // otherwise widen to a huge number and spoil the bits above it.
    const auto at = [&](std::size_t i) { return std::uint32_t(std::uint8_t(bytes[offset + i])); };
    const std::uint32_t raw = at(0) << 16 | at(1) << 8 | at(2);
    // The top bit of the 24 is the sign. The bytes FF 06 00 give 16713216, and less 16777216 that
    // is -64000, the count for x at -1 m.
    return raw >= 0x800000 ? qint64(raw) - 0x1000000 : qint64(raw);
}

// The formats' runs: x, pan and foclen checked, at 10 samples a second, so that step k
// starts with sample 10k. OpenTrackIO has amplitudes of its own, to see them taken.
const std::map<QString, QStringList> format_arguments{
    {"text", {"--format", "text"}},
    {"freed", {"--format", "freed"}},
    {"opentrackio",
     {"--format", "opentrackio", "--timestamps", "utc", "--seed", "1", "--axes-amplitude",
      "position=0.5,angle=10,lens=0.5"}},
};

}  // namespace

// Qt Test calls initTestCase first, and its one run per format serves all the rows of
// stepsOnTheWire. The other tests start senders of their own, since they need other channels,
// durations or arguments.
class tst_AxisChecks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stepsOnTheWire_data();
    void stepsOnTheWire();
    void documentedLinesArePrinted();
    void liveLinesAsTheStepsStart();
    void everyChannelWithoutMove();
    void badAmplitudeRefused_data();
    void badAmplitudeRefused();

private:
    // By format name, as in format_arguments and the `format` column. Filled once by initTestCase
    // and only read afterwards.
    std::map<QString, AxisRun> _runs;
};

// Four steps of x, six of pan and four of foclen, a second each, make 14 seconds, so every step
// occurs once and none comes round again. The --move options are deliberately not in the channels'
// order, which the rows expect all the same.
void tst_AxisChecks::initTestCase() {
    for (const auto& [format, arguments] : format_arguments) {
        _runs[format] =
            run_axes(arguments + QStringList{"--rate", "10", "--duration", "14s", "--move", "pan",
                                             "--move", "foclen", "--move", "x"});
    }
}

// The steps count from 0. Steps 0 to 3 are x at 0, +A, 0, -A; 4 to 9 are pan at 0, +A, 0, -A,
// +179, -179; 10 to 13 are foclen at its middle, the top, the middle, the bottom. A row's `step`
// picks both its samples and its line on stderr.
void tst_AxisChecks::stepsOnTheWire_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("reading");  // the channel's value, FreeD's zoom as its count
    // Compared in the FreeD rows only; the others leave it at 0.
    QTest::addColumn<qint64>("count");    // FreeD: the field's signed 24-bit count
    QTest::addColumn<QString>("name");    // the truth file's step column
    QTest::addColumn<QByteArray>("line");

    // x first, then pan, then foclen: the channels' order, whatever --move's.
    QTest::newRow("text x +1") << "text" << 1 << "x" << 1.0 << qint64(0) << "x +1"
                               << QByteArray("x +1 m: text item 3 reads 1.0");
    QTest::newRow("text x -1") << "text" << 3 << "x" << -1.0 << qint64(0) << "x -1"
                               << QByteArray("x -1 m: text item 3 reads -1.0");
    QTest::newRow("text pan 0") << "text" << 4 << "pan" << 0.0 << qint64(0) << "pan 0"
                                << QByteArray("pan 0\u00b0: text item 6 reads 0.0");
    QTest::newRow("text pan +30") << "text" << 5 << "pan" << 30.0 << qint64(0) << "pan +30"
                                  << QByteArray("pan +30\u00b0: text item 6 reads 30.0");
    QTest::newRow("text pan across the seam")
        << "text" << 9 << "pan" << -179.0 << qint64(0) << "pan -179"
        << QByteArray(
               "pan -179\u00b0: text item 6 reads -179.0; across \u00b1180\u00b0 from "
               "+179\u00b0, 2\u00b0 further the same way, not 358\u00b0 back");
    QTest::newRow("text foclen +A")
        << "text" << 11 << "foclen" << 100.0 << qint64(0) << "foclen 100"
        << QByteArray("foclen 100 mm: text item 9 reads 100.0");

    // A metre is 64000 counts, so +1 m is 0x00FA00 and, in the row below, -1 m is 0xFF0600 in
    // two's complement.
    QTest::newRow("freed x +1")
        << "freed" << 1 << "x" << 1.0 << qint64(64000) << "x +1"
        << QByteArray(
               "x +1 m: FreeD X count +64000 (0x00FA00): moved along +X, right of the view at "
               "pan 0");
    QTest::newRow("freed x -1")
        << "freed" << 3 << "x" << -1.0 << qint64(-64000) << "x -1"
        << QByteArray(
               "x -1 m: FreeD X count -64000 (0xFF0600): moved along -X, left of the view at "
               "pan 0");
    // Step 6 is the return to rest between +30 and -30, not the first rest at step 4.
    QTest::newRow("freed pan 0") << "freed" << 6 << "pan" << 0.0 << qint64(0) << "pan 0"
                                 << QByteArray(
                                        "pan 0\u00b0: FreeD pan count 0 (0x000000): at rest");
    // A degree is 32768 counts: 30 x 32768 = 983040, and the seam's 179 x 32768 = 5865472.
    QTest::newRow("freed pan +30")
        << "freed" << 5 << "pan" << 30.0 << qint64(983040) << "pan +30"
        << QByteArray(
               "pan +30\u00b0: FreeD pan count +983040 (0x0F0000): turned right, clockwise "
               "seen from above");
    QTest::newRow("freed pan -30")
        << "freed" << 7 << "pan" << -30.0 << qint64(-983040) << "pan -30"
        << QByteArray(
               "pan -30\u00b0: FreeD pan count -983040 (0xF10000): turned left, anticlockwise "
               "seen from above");
    QTest::newRow("freed pan +179")
        << "freed" << 8 << "pan" << 179.0 << qint64(5865472) << "pan +179"
        << QByteArray(
               "pan +179\u00b0: FreeD pan count +5865472 (0x598000): turned right, clockwise "
               "seen from above");
    QTest::newRow("freed pan across the seam")
        << "freed" << 9 << "pan" << -179.0 << qint64(-5865472) << "pan -179"
        << QByteArray(
               "pan -179\u00b0: FreeD pan count -5865472 (0xA68000): across \u00b1180\u00b0 "
               "from +179\u00b0, 2\u00b0 further the same way: turned right, clockwise seen "
               "from above, not 358\u00b0 back");
    // The zoom count spans the default limits, 0 at 10 mm and 65536 at 100 mm, so the middle, 55
    // mm, is 32768. `reading` is that count as well, since the FreeD rows read zoom from the
    // encoders.
    QTest::newRow("freed foclen rest")
        << "freed" << 10 << "foclen" << 32768.0 << qint64(32768) << "foclen 55"
        << QByteArray("foclen 55 mm: FreeD zoom count 32768 (0x008000): at rest");
    // The top count needs a seventeenth bit, so this row also shows that the field's highest byte
    // is used.
    QTest::newRow("freed foclen +A")
        << "freed" << 11 << "foclen" << 65536.0 << qint64(65536) << "foclen 100"
        << QByteArray(
               "foclen 100 mm: FreeD zoom count 65536 (0x010000): longer focal length, zoomed "
               "in");
    QTest::newRow("freed foclen -A")
        << "freed" << 13 << "foclen" << 0.0 << qint64(0) << "foclen 10"
        << QByteArray(
               "foclen 10 mm: FreeD zoom count 0 (0x000000): shorter focal length, zoomed out");

    // The amplitudes here are those of format_arguments, 0.5 m, 10 degrees and half the lens span,
    // in place of the default 1 m, 30 degrees and full span.
    QTest::newRow("opentrackio x +A")
        << "opentrackio" << 1 << "x" << 0.5 << qint64(0) << "x +0.5"
        << QByteArray(
               "x +0.5 m: OpenTrackIO Camera translation.x 0.5: moved along +X, right of the "
               "view at pan 0");
    // A positive pan turns left in OpenTrackIO but right in FreeD, so the words for the same sign
    // differ between the two formats' rows.
    QTest::newRow("opentrackio pan +A")
        << "opentrackio" << 5 << "pan" << 10.0 << qint64(0) << "pan +10"
        << QByteArray(
               "pan +10\u00b0: OpenTrackIO Camera rotation.pan 10: turned left, anticlockwise "
               "seen from above");
    QTest::newRow("opentrackio pan -A")
        << "opentrackio" << 7 << "pan" << -10.0 << qint64(0) << "pan -10"
        << QByteArray(
               "pan -10\u00b0: OpenTrackIO Camera rotation.pan -10: turned right, clockwise "
               "seen from above");
    // The seam steps stay at 179 degrees either side although the angle amplitude is 10.
    QTest::newRow("opentrackio pan across the seam")
        << "opentrackio" << 9 << "pan" << -179.0 << qint64(0) << "pan -179"
        << QByteArray(
               "pan -179\u00b0: OpenTrackIO Camera rotation.pan -179: across \u00b1180\u00b0 "
               "from +179\u00b0, 2\u00b0 further the same way: turned left, anticlockwise seen "
               "from above, not 358\u00b0 back");
    // Half the limits' span is 45 mm, and lens=0.5 takes half of that: 55 + 22.5 = 77.5. The
    // encoder gives the place between the limits, (77.5 - 10) / 90 = 0.75.
    QTest::newRow("opentrackio foclen +A")
        << "opentrackio" << 11 << "foclen" << 77.5 << qint64(0) << "foclen 77.5"
        << QByteArray(
               "foclen 77.5 mm: OpenTrackIO lens.pinholeFocalLength 77.5, lens.encoders.zoom "
               "0.75: longer focal length, zoomed in");
    QTest::newRow("opentrackio foclen -A")
        << "opentrackio" << 13 << "foclen" << 32.5 << qint64(0) << "foclen 32.5"
        << QByteArray(
               "foclen 32.5 mm: OpenTrackIO lens.pinholeFocalLength 32.5, lens.encoders.zoom "
               "0.25: shorter focal length, zoomed out");
}

// Step k's first sample and its last (sample 10k and 10k + 9) carry the step's value, every
// other channel its rest; the truth names the step, and stderr's line k says what it reads.
void tst_AxisChecks::stepsOnTheWire() {
    QFETCH(QString, format);
    QFETCH(int, step);
    QFETCH(QString, channel);
    QFETCH(double, reading);
    QFETCH(qint64, count);
    QFETCH(QString, name);
    QFETCH(QByteArray, line);
    const AxisRun& run = _runs.at(format);
    // A failed QCOMPARE leaves the function, so these checks also guard the indexing below: step
    // 13 reaches sample 139, the last of 140.
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.errors, QByteArray());
    QCOMPARE(run.samples.size(), std::size_t(140));
    QCOMPARE(run.step_names.size(), run.samples.size());
    QCOMPARE(run.lines.size(), 14);
    QCOMPARE(run.lines.at(step), line);

    // The result is dereferenced at once, so a row's `channel` has to be a name that
    // core::channel_named knows.
    const std::size_t moving = *core::channel_named(channel.toStdString());
    const bool freed = format == "freed";
    // Both ends are looked at so that a step that starts late or stops early shows.
    for (const std::size_t sample : {std::size_t(step) * 10, std::size_t(step) * 10 + 9}) {
        QCOMPARE(QString::fromStdString(run.step_names[sample]), name);
        const wire::Observation& observation = run.samples[sample];
        // For FreeD the reader gives the zoom as an encoder count, not as a focal length, so
        // foclen is checked there.
        if (freed && channel == "foclen") {
            QCOMPARE(*observation.encoders->zoom, reading);
        } else {
            QVERIFY2(near(*observation.values[moving], reading),
                     qPrintable(QString::number(*observation.values[moving])));
        }
        // Checks the datagram's own bytes, without the reader's decoding, so that a mistake shared
        // by sender and reader would still show. Any channel but x and pan gets the zoom's offset,
        // so a FreeD row for another channel needs its own case.
        if (freed) {
            // Pan, tilt, roll at bytes 2, 5, 8; x, y, z at 11, 14, 17; zoom at 20.
            const std::size_t offset = channel == "x" ? 11 : channel == "pan" ? 2 : 20;
            QCOMPARE(freed_field(run.bytes[sample], offset), count);
        }
        // Only one channel may be away from its rest at a time. A value the format does not carry,
        // such as foclen in FreeD, is empty and is passed over.
        for (std::size_t other = 0; other < core::channel_count; ++other) {
            if (other != moving && observation.values[other]) {
                QVERIFY2(near(*observation.values[other], rest_of(other)),
                         core::channels[other].name.data());
            }
        }
    }
}

// Every line docs/protocol.md shows is what the sender prints for its format, all thirteen
// channels at the default amplitudes.
void tst_AxisChecks::documentedLinesArePrinted() {
    // PROTOCOL_DOC has to be a string literal defined by the build, as QStringLiteral takes
    // nothing else.
    QFile doc(QStringLiteral(PROTOCOL_DOC));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QByteArray prefix = "tracking-data-send: axes: ";
    int documented = 0;
    std::map<QString, AxisRun> runs;
    for (const QByteArray& text : doc.readAll().split('\n')) {
        // Only a line that starts with the prefix counts, so the same words quoted inside a
        // sentence or indented are not checked.
        if (!text.startsWith(prefix)) {
            continue;
        }
        const QByteArray line = text.mid(prefix.size());
        // The format is told from the wording alone: a line that names neither FreeD nor
        // OpenTrackIO is taken as text.
        const QString format = line.contains(": FreeD ")         ? "freed"
                               : line.contains(": OpenTrackIO ") ? "opentrackio"
                                                                 : "text";
        // The sender runs once for each format, when its first line turns up. At one sample a
        // second, 58 seconds cover the 58 steps of a full round.
        if (runs.count(format) == 0) {
            runs[format] = run_axes(
                QStringList{"--format", format, "--rate", "1", "--duration", "58s"} +
                (format == "opentrackio" ? QStringList{"--timestamps", "utc", "--seed", "1"}
                                         : QStringList{}));
        }
        // The line may stand anywhere in the run, so the document need not show the steps in order
        // or in full.
        QVERIFY2(runs[format].lines.contains(line), line.constData());
        ++documented;
    }
    // Without this the test would pass on a document whose lines had moved or changed their
    // prefix, having compared nothing.
    QVERIFY(documented >= 3);
}

// Live, the lines come as the steps start, on stderr with --quiet as every notice: step 0 at
// the start, step 1 a second later.
void tst_AxisChecks::liveLinesAsTheStepsStart() {
    // Bound before the sender starts, so that what it sends waits in the socket until the
    // receive() at the end, after the sender has finished.
    UdpReceiver receiver;
    const Finished finished =
        run_to_end(send_program, QStringList{"--format", "freed", "--motion", "axes", "--move",
                                             "tilt", "--duration", "1.5s", "--quiet"} +
                                     to(receiver));
    QCOMPARE(finished.exit_code, 0);
    QCOMPARE(finished.output, QByteArray());
    // In 1.5 seconds steps 0 and 1 start and step 2, due at 2 seconds, does not. Comparing the
    // whole of stderr shows that there are exactly these two lines.
    QCOMPARE(finished.errors,
             QByteArray("tracking-data-send: axes: tilt 0\u00b0: FreeD tilt count 0 (0x000000): "
                        "at rest\n"
                        "tracking-data-send: axes: tilt +30\u00b0: FreeD tilt count +983040 "
                        "(0x0F0000): tilted up\n"));
    QVERIFY(receiver.receive(1000ms));
}

// Without --move every channel in the table's order, each angle with its two seam steps:
// 3 x 6 + 10 x 4 steps, then round again.
void tst_AxisChecks::everyChannelWithoutMove() {
    // At one sample a second each step has one sample, so step_names is the order of the steps
    // itself. The 59th second shows the return to the first step.
    const AxisRun run = run_axes({"--rate", "1", "--duration", "59s"});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.errors, QByteArray());
    std::vector<std::string> expected;
    for (const core::Channel& channel : core::channels) {
        const std::string name(channel.name);
        // Lens steps are named by their value, with no sign, and have no seam. The channel's index
        // is worked out from its address, which is why the loop takes the channels by reference.
        if (channel.kind == core::ChannelKind::lens) {
            // About the middle of the default limits, to the limits themselves.
            const double middle = rest_of(std::size_t(&channel - core::channels.data()));
            for (const double value : {middle, channel.default_max, middle, channel.default_min}) {
                expected.push_back(name + ' ' + shortest(value));
            }
            continue;
        }
        // The default amplitudes, 30 degrees and 1 m, as step names write them.
        const std::string a = channel.kind == core::ChannelKind::angle ? "30" : "1";
        for (const std::string& value : {std::string("0"), "+" + a, std::string("0"), "-" + a}) {
            std::string step = name;
            step += ' ';
            step += value;
            expected.push_back(std::move(step));
        }
        // Only angles wrap, so only they have the two steps across 180 degrees.
        if (channel.kind == core::ChannelKind::angle) {
            expected.push_back(name + " +179");
            expected.push_back(name + " -179");
        }
    }
    // Checks the list built above, not the sender: three angles of six steps and ten other
    // channels of four. A channel added to the table shows up here first, and the durations of 58
    // and 59 seconds then need to change with it.
    QCOMPARE(expected.size(), std::size_t(58));
    // Step 58 is step 0 again.
    expected.push_back(expected.front());
    QCOMPARE(run.step_names, expected);
    QCOMPARE(run.lines.size(), 59);
    QVERIFY(run.lines.front().startsWith("x 0 m: text item 3 reads 0.0"));
    QCOMPARE(run.lines.at(57), QByteArray("aperture 0.01: text item 15 reads 0.01"));
}

// The messages leave out the program's name and the newline, which badAmplitudeRefused adds.
void tst_AxisChecks::badAmplitudeRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("angle of half a turn")
        << QStringList{"--motion", "axes", "--axes-amplitude", "angle=180"}
        << QByteArray(
               "--axes-amplitude: angle amplitude \"180\" is not a number above 0 and at most "
               "179 degrees");
    // The angle before it is valid, so the refusal has to come from the second entry of the list.
    QTest::newRow("position zero")
        << QStringList{"--motion", "axes", "--axes-amplitude", "angle=20,position=0"}
        << QByteArray(
               "--axes-amplitude: position amplitude \"0\" is not a number above 0 and at most "
               "100 m");
    // 1 already reaches the limits. With 1.5, foclen would go to 55 + 1.5 x 45 = 122.5, past its
    // 100.
    QTest::newRow("lens beyond its limits")
        << QStringList{"--motion", "axes", "--axes-amplitude", "lens=1.5"}
        << QByteArray(
               "--axes-amplitude: lens amplitude \"1.5\" is not a number above 0 and at most 1 "
               "of half the limits' span");
    QTest::newRow("not a number")
        << QStringList{"--motion", "axes", "--axes-amplitude", "angle=wide"}
        << QByteArray(
               "--axes-amplitude: angle amplitude \"wide\" is not a number above 0 and at most "
               "179 degrees");
    QTest::newRow("unknown kind")
        << QStringList{"--motion", "axes", "--axes-amplitude", "zoom=2"}
        << QByteArray(
               "--axes-amplitude: unknown kind \"zoom\" (kinds: position, angle, lens; KIND=A)");
    QTest::newRow("kind given twice")
        << QStringList{"--motion", "axes", "--axes-amplitude", "angle=10,angle=20"}
        << QByteArray("--axes-amplitude: angle is given twice");
    // The amplitude itself is valid here; it is refused because no motion would use it.
    QTest::newRow("without --motion axes") << QStringList{"--axes-amplitude", "angle=10"}
                                           << QByteArray("--axes-amplitude: needs --motion axes");
    // The one row without --axes-amplitude: a value held with --set would clash with the motion,
    // which moves every channel itself.
    QTest::newRow("held channel")
        << QStringList{"--motion", "axes", "--set", "pan=1"}
        << QByteArray("--set: --motion axes moves the channels itself, one at a time");
}

// One line on stderr and exit status 2, before anything is sent.
void tst_AxisChecks::badAmplitudeRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    // The duration keeps the run short should the arguments be accepted after all.
    const Finished finished = run_to_end(
        send_program, QStringList{"--to", "127.0.0.1:7000", "--duration", "1"} + arguments);
    // All of stderr is compared, so a second line, such as a usage text, would fail the test.
    QCOMPARE(finished.errors, "tracking-data-send: " + message + "\n");
    QCOMPARE(finished.exit_code, 2);
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include after it is
// there because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_AxisChecks)
#include "tst_axis_checks.moc"
