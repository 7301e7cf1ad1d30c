// The monitor's HTML report: what it keeps of a source stays small however long the run and
// still shows every spike; the page is one file whose data cannot break out of its script;
// and the tool writes it when asked, during the run and at its end, or says why it cannot.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "LeapSecondLists.h"
#include "ToolProcess.h"
#include "monitor/report/HtmlReport.h"
#include "monitor/report/SourceHistory.h"
#include "monitor/report/TimeColumns.h"

using tools::monitor::report::IntervalHistogram;
using tools::monitor::report::MinMaxSeries;
using tools::monitor::report::ReportContents;
using tools::monitor::report::SourceHistory;

namespace {

constexpr std::size_t columns = MinMaxSeries::column_count;

wire::Observation sample_with_x(double x) {
    wire::Observation sample;
    sample.values[0] = x;
    return sample;
}

// The report's data of one source, as the page reads it.
nlohmann::ordered_json data_of(const SourceHistory& history) {
    ReportContents contents;
    contents.heading = "listening on 127.0.0.1:40000";
    contents.sources.push_back({"a source", tools::Json::object(), &history});
    return tools::monitor::report::report_data(contents);
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The data the page embeds, from an HTML report's text.
nlohmann::ordered_json embedded_data(const std::string& html) {
    const std::string start = "<script type=\"application/json\" id=\"report-data\">";
    const auto from = html.find(start) + start.size();
    return nlohmann::ordered_json::parse(html.substr(from, html.find("</script>", from) - from));
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tools take TAI - UTC from a list of the test's own, which has not expired.
    void initTestCase() { _current_list.use_for_tools(); }

    // However long the run and whatever its rate, the columns stay at most a thousand, cover
    // the whole run, and a one-sample spike up or down survives at its time.
    void columnsKeepSpikes_data() {
        QTest::addColumn<double>("hertz");
        QTest::addColumn<double>("seconds");
        QTest::addRow("a second at 60") << 60.0 << 1.0;
        QTest::addRow("a minute at 1000") << 1000.0 << 60.0;
        QTest::addRow("an hour at 59.94") << 60000.0 / 1001.0 << 3600.0;
        QTest::addRow("a day at 1") << 1.0 << 86400.0;
    }
    void columnsKeepSpikes() {
        QFETCH(double, hertz);
        QFETCH(double, seconds);
        MinMaxSeries series;
        const auto samples = std::int64_t(seconds * hertz);
        const std::int64_t up_at = samples / 3;
        const std::int64_t down_at = samples * 2 / 3;
        for (std::int64_t n = 0; n < samples; ++n) {
            const double t = double(n) / hertz;
            double value = std::sin(t);
            value = n == up_at ? 1000.0 : n == down_at ? -1000.0 : value;
            series.at(t).add(t, value);
        }
        QVERIFY(series.cells().size() <= columns);
        QVERIFY(series.width() * double(columns) >= double(samples - 1) / hertz);
        int ups = 0;
        int downs = 0;
        for (const auto& cell : series.cells()) {
            if (cell.high == 1000.0F) {
                ++ups;
                QVERIFY(std::fabs(double(cell.high_time) - double(up_at) / hertz) < 1e-3 * seconds);
            }
            downs += cell.low == -1000.0F ? 1 : 0;
        }
        QCOMPARE(ups, 1);
        QCOMPARE(downs, 1);
    }

    // The points a chart draws come in time order, two per column at most, and a column
    // says how many values it stands for.
    void pointsInTimeOrder() {
        SourceHistory history;
        const double hertz = 50.0;
        for (int n = 0; n < 50 * 600; ++n) {
            // Falling then rising within each column: the low comes before the high.
            history.add_sample(sample_with_x(n % 100 == 50 ? 5.0 : -std::cos(n * 0.01)), n / hertz);
        }
        const auto data = data_of(history);
        const auto& x = data["sources"][0]["lanes"]["x"];
        const auto& points = x["points"];
        QVERIFY(points.size() <= 4 * columns);
        for (std::size_t i = 2; i < points.size(); i += 2) {
            QVERIFY2(points[i].get<double>() >= points[i - 2].get<double>(),
                     qPrintable(QString("point %1 goes back in time").arg(i / 2)));
        }
        QVERIFY(x["most_per_column"].get<int>() > 2);
        QVERIFY(!data["sources"][0]["lanes"].contains("y"));  // never carried, never drawn
        const auto& intervals = data["sources"][0]["intervals"]["points"];
        for (std::size_t i = 1; i < intervals.size(); i += 2) {
            QCOMPARE(intervals[i].get<double>(), 20.0);
        }
    }

    // Intervals spread over every length keep a bounded number of bins, and every interval
    // stays counted.
    void histogramBounded() {
        IntervalHistogram histogram;
        std::mt19937_64 random(7);
        std::exponential_distribution<double> lengths(1.0 / 200.0);
        const std::uint64_t intervals = 200000;
        for (std::uint64_t i = 0; i < intervals; ++i) {
            histogram.add(lengths(random));
        }
        histogram.add(std::nan(""));  // not an interval: left out
        QVERIFY(histogram.bins().size() <= IntervalHistogram::max_bins);
        QVERIFY(histogram.bin_ms() > IntervalHistogram::first_bin_ms);
        std::uint64_t counted = 0;
        for (const auto& [bin, count] : histogram.bins()) {
            counted += count;
        }
        QCOMPARE(counted, intervals);
    }

    // Events are what the counts grew by, at the time they grew; counts that start over with
    // a restarted sequence are no events, and neither is a later return to their old level.
    void eventsAreGrowth() {
        SourceHistory history;
        history.count_events({1, 0, 0, 0}, 0.1);
        history.count_events({1, 0, 0, 0}, 0.2);
        history.count_events({0, 0, 0, 0}, 0.3);
        history.count_events({2, 1, 0, 3}, 0.4);
        std::array<std::uint64_t, 4> total{};
        for (const auto& cell : history.events().cells()) {
            for (std::size_t k = 0; k < total.size(); ++k) {
                total[k] += cell.counts[k];
            }
        }
        QCOMPARE(total, (std::array<std::uint64_t, 4>{3, 1, 0, 3}));
    }

    // With --frame-rate a source's data has where in the frame each sample arrived and its
    // frame events, kept in bounded columns however long the run; without, it has nothing of
    // them. An hour of a free-running stream at 59.94 that walks through a 60 Hz frame.
    void framesOnlyWhenAsked() {
        SourceHistory without;
        without.add_sample(sample_with_x(1.0), 0.0);
        QVERIFY(data_of(without)["sources"][0]["frames"].is_null());

        SourceHistory history;
        const double frame_ms = 1000.0 / 60.0;
        const double period_s = 1001.0 / 60000.0;
        const auto samples = std::int64_t(3600.0 / period_s);
        tools::monitor::FramePhase::EventCounts counts{};
        for (std::int64_t n = 0; n < samples; ++n) {
            const double seconds = double(n) * period_s;
            const double phase_ms = std::fmod(seconds * 1000.0, frame_ms);
            if (n % 1000 == 999) {
                ++counts[0];  // a frame the walk skipped, now and then
            }
            history.add_phase(seconds, phase_ms, counts);
        }
        const auto data = data_of(history);
        const auto& frames = data["sources"][0]["frames"];
        QVERIFY(history.phases()->cells().size() <= columns);
        QVERIFY(history.frame_events().cells().size() <= columns);
        const auto& points = frames["phases"]["points"];
        QVERIFY(!points.empty() && points.size() <= 4 * columns);
        for (std::size_t i = 1; i < points.size(); i += 2) {
            // Within the frame, give or take a float's rounding.
            QVERIFY(points[i].get<double>() >= 0.0 && points[i].get<double>() < frame_ms + 1e-5);
        }
        QCOMPARE(frames["events"]["kinds"][0].get<std::string>(), "frames without a sample");
        std::uint64_t skipped = 0;
        const auto& event_columns = frames["events"]["columns"];
        for (std::size_t i = 0; i < event_columns.size(); i += 5) {
            skipped += event_columns[i + 1].get<std::uint64_t>();
        }
        QCOMPARE(skipped, counts[0]);
    }

    // Whatever a source's title or the heading hold, the page's data stays inside its script
    // and reads back as it was; the page allows itself no network.
    void pageHoldsItsData() {
        const std::string hostile = "</script><script>alert(1)</script> & \"quoted\"";
        SourceHistory history;
        history.add_sample(sample_with_x(1.5), 0.0);
        ReportContents contents;
        contents.heading = hostile;
        contents.sources.push_back({hostile, tools::Json{{"note", hostile}}, &history});
        const std::string html = tools::monitor::report::html_report(contents);
        // Chart.js, the data and the page's own script: three scripts, three ends.
        QCOMPARE(count_of(html, "</script"), 3);
        QVERIFY(html.find("Content-Security-Policy\" content=\"default-src 'none';") !=
                std::string::npos);
        QVERIFY(html.find("<title>tracking-data-monitor: &lt;/script&gt;") != std::string::npos);
        const auto data = embedded_data(html);
        QCOMPARE(data["heading"].get<std::string>(), hostile);
        QCOMPARE(data["sources"][0]["title"].get<std::string>(), hostile);
        QCOMPARE(data["sources"][0]["lanes"]["x"]["points"][1].get<double>(), 1.5);
    }

    // A report replaces a file through a temporary beside it, but a path that is no regular
    // file is written in place: renaming over a pipe or a device (--report /dev/stdout, run as
    // root) would put a plain file where it was.
    void reportIntoAPipe() {
        QTemporaryDir dir;
        const std::string pipe = dir.filePath("pipe").toStdString();
        QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
        // Both ends opened here, neither waiting for the other: the reader then sees the end
        // of the page only once the test lets its own writing end go, and a report that never
        // came to the pipe fails the test instead of leaving the reader waiting.
        const int reading = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        const int held = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        QVERIFY(reading >= 0 && held >= 0);
        ::fcntl(reading, F_SETFL, 0);
        std::string read;
        std::thread reader([&] {
            std::array<char, 65536> buffer{};
            ssize_t got = 0;
            while ((got = ::read(reading, buffer.data(), buffer.size())) > 0) {
                read.append(buffer.data(), std::size_t(got));
            }
        });
        ReportContents contents;
        contents.heading = "into a pipe";
        const std::optional<std::string> error =
            tools::monitor::report::write_html_report(pipe, contents);
        ::close(held);
        reader.join();
        ::close(reading);
        QCOMPARE(error, std::optional<std::string>());
        QCOMPARE(read, tools::monitor::report::html_report(contents));
        struct stat status {};
        QCOMPARE(::stat(pipe.c_str(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
        QVERIFY(!QFile::exists(QString::fromStdString(pipe + ".part")));
    }

    // The options, and a file that cannot be written: refused at the start with the reason.
    void refusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::addRow("every without a report")
            << QStringList{"--report-every", "1"} << "--report-every: it writes --report's file";
        QTest::addRow("every with a capture")
            << QStringList{"--read", "x.pcap", "--report", "r.html", "--report-every", "1"}
            << "--report-every: --read writes its report once";
        QTest::addRow("every 0") << QStringList{"--report", "r.html", "--report-every", "0"}
                                 << "--report-every: \"0\" is not";
        QTest::addRow("a folder that is not there")
            << QStringList{"--report", "/nonexistent/folder/r.html", "--duration", "1"}
            << "--report: cannot write /nonexistent/folder/r.html.part: No such file";
    }
    void refusals() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        RunningTool monitor;
        monitor.process().setWorkingDirectory(dir.path());
        if (!arguments.contains("--read")) {
            arguments << "--listen" << loopback(free_udp_port());
        }
        QVERIFY(monitor.start(monitor_program, arguments));
        const Finished finished = monitor.wait();
        QCOMPARE(finished.exit_code, 2);
        QVERIFY2(finished.errors.contains(reason.toUtf8()), finished.errors.constData());
        QCOMPARE(finished.errors.count('\n'), 1);
    }

    // The tool's report of a capture, with --frame-rate and without: the sender's stream at
    // 59.94 on its virtual clock arrives at one phase, every frame with one sample.
    void framesInTheToolsReport_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addRow("without --frame-rate") << QStringList{};
        QTest::addRow("--frame-rate 59.94") << QStringList{"--frame-rate", "59.94"};
    }
    void framesInTheToolsReport() {
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        const QString capture = dir.filePath("run.pcap");
        const QString path = dir.filePath("report.html");
        QCOMPARE(run_to_end(send_program, {"--format", "freed", "--to", "127.0.0.1:40000",
                                           "--duration", "2", "-w", capture})
                     .exit_code,
                 0);
        const Finished read = run_to_end(
            monitor_program, QStringList{"--read", capture, "--report", path, "--quiet"} + options);
        QCOMPARE(read.errors, QByteArray());
        QCOMPARE(read.exit_code, 0);
        const auto source = embedded_data(read_file(path).toStdString())["sources"][0];
        if (options.isEmpty()) {
            QVERIFY(source["frames"].is_null());
            QVERIFY(!source["figures"].contains("frame_phase"));
            return;
        }
        const auto& figures = source["figures"]["frame_phase"];
        QCOMPARE(figures["samples"].get<int>(), 120);
        QCOMPARE(figures["frames"].get<int>(), 120);
        QCOMPARE(figures["frames_without_sample"].get<int>(), 0);
        QCOMPARE(figures["frames_with_two_or_more"].get<int>(), 0);
        QCOMPARE(figures["receiver_repeats"].get<int>(), 0);
        QCOMPARE(figures["receiver_skipped"].get<int>(), 0);
        // The sender rounds each due time down to the nanosecond: one phase, within that (and
        // the figures' own rounding to it).
        QVERIFY(figures["phase_ms"]["max"].get<double>() -
                    figures["phase_ms"]["min"].get<double>() <
                0.0000015);
        QCOMPARE(source["frames"]["phases"]["points"].size(), std::size_t(2 * 120));
        QVERIFY(source["frames"]["events"]["columns"].empty());
    }

    // With a truth file of a run with value faults, the verdict's data holds what was measured
    // of each and, per channel they touched, the ideal and the arrived values over the run,
    // in at most a thousand columns of two points each, however long the run.
    void valueFaultsInTheToolsReport() {
        QTemporaryDir dir;
        const QString capture = dir.filePath("run.pcap");
        const QString truth = dir.filePath("truth.csv");
        const QString path = dir.filePath("report.html");
        // 10,000 samples: more than the columns hold one by one.
        QCOMPARE(run_to_end(send_program, {"--format", "text", "--to", "127.0.0.1:40000",
                                           "--duration", "200", "--rate", "50", "--move", "pan",
                                           "--noise", "pan=0.05", "--truth", truth, "-w", capture})
                     .exit_code,
                 0);
        const Finished read = run_to_end(
            monitor_program, {"--read", capture, "--truth", truth, "--report", path, "--quiet"});
        QCOMPARE(read.errors, QByteArray());
        QCOMPARE(read.exit_code, 0);
        const auto verdict = embedded_data(read_file(path).toStdString())["verdict"];
        QCOMPARE(verdict["streams"][0]["value_faults"][0]["kind"].get<std::string>(),
                 std::string("noise"));
        const auto& series = verdict["value_fault_series"];
        QCOMPARE(series.size(), std::size_t(1));
        QCOMPARE(series[0].size(), std::size_t(1));
        QCOMPARE(series[0][0]["channel"].get<std::string>(), std::string("pan"));
        for (const char* line : {"ideal", "arrived"}) {
            const auto& drawn = series[0][0][line];
            QVERIFY2(drawn["points"].size() <= 4 * columns, line);
            QVERIFY2(drawn["points"].size() > columns, line);
            QVERIFY2(drawn["most_per_column"].get<int>() > 2, line);
        }
    }

    // Live, with --report-every: the file is there during the run, whole each time, and says
    // so; at the end it is the whole run's, with the very figures of the last JSON report.
    void writtenDuringAndAfterTheRun() {
        QTemporaryDir dir;
        const QString path = dir.filePath("live.html");
        const std::uint16_t port = free_udp_port();
        RunningTool monitor;
        QVERIFY(monitor.start(monitor_program,
                              {"--listen", loopback(port), "--report", path, "--report-every",
                               "0.2", "--duration", "30", "--summary", "--json"},
                              port));
        RunningTool sender;
        QVERIFY(
            sender.start(send_program, {"--to", loopback(port), "--duration", "30", "--quiet"}));
        bool during = false;
        QElapsedTimer waited;
        waited.start();
        while (!during && waited.elapsed() < 20000) {
            QTest::qWait(100);  // pacing the look at the file, which is the event waited for
            const QByteArray html = read_file(path);
            if (html.isEmpty()) {
                continue;
            }
            const auto data = embedded_data(html.toStdString());
            during = !data["final"].get<bool>() && data["sources"].size() == 1 &&
                     data["sources"][0]["figures"]["samples_total"].get<int>() > 5;
        }
        sender.stop();
        QVERIFY2(during, "no report with the run's samples appeared while it ran");
        const Finished finished = monitor.stop();
        QCOMPARE(finished.exit_code, 0);
        const auto data = embedded_data(read_file(path).toStdString());
        QVERIFY(data["final"].get<bool>());
        QVERIFY(!QFile::exists(path + ".part"));
        // --summary: the last report alone, one line for the one source.
        QCOMPARE(finished.output.count('\n'), 1);
        const auto last = nlohmann::ordered_json::parse(finished.output.toStdString());
        QCOMPARE(QString::fromStdString(data["sources"][0]["figures"].dump()),
                 QString::fromStdString(last.dump()));
    }

private:
    const CurrentLeapSecondList _current_list;
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
