// Where in the video frame samples arrive, from arrival times made up here: frame ticks on the
// SMPTE epoch placed exactly in 2026, frames that get no sample or two, the simulated
// receiver's repeats and skips, TAI - UTC across a leap second, and how the reports write it.
#include <QTest>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "monitor/FrameClock.h"
#include "monitor/FramePhase.h"
#include "monitor/Reports.h"

using tools::monitor::FrameClock;
using tools::monitor::FramePhase;
using tools::monitor::FramePhaseReport;
using tools::monitor::TaiScale;

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t ms = 1'000'000;  // in ns

// Frame ticks worked out apart from the code under test (with Python's fractions): at each
// rate, a frame near 2026-03-01 00:00:00 UTC whose tick, n·den/num s after 1970-01-01 TAI, is
// a whole number of nanoseconds.
struct Tick {
    core::Rate rate;
    std::int64_t frame;
    std::int64_t tai_ns;
};
constexpr Tick tick_59_94{{60000, 1001}, 106'233'161'058, 1'772'323'236'984'300'000};
constexpr Tick tick_25{{25, 1}, 44'308'080'925, 1'772'323'237'000'000'000};
constexpr Tick tick_23_976{{24000, 1001}, 42'493'264'422, 1'772'323'236'934'250'000};

// A frame of `tick`'s rate, in nanoseconds, when that is whole; else 0.
std::int64_t whole_frame_ns(core::Rate rate) {
    const std::int64_t units = std::int64_t(rate.den) * ns_per_s;
    return units % std::int64_t(rate.num) == 0 ? units / std::int64_t(rate.num) : 0;
}

// Arrivals, each as a frame after the first and how far into it, in ns.
using Arrivals = std::vector<std::pair<std::int64_t, std::int64_t>>;

FramePhaseReport report_of(const Arrivals& arrivals, std::int64_t receiver_delay_ns) {
    FramePhase phase(FrameClock(tick_25.rate), receiver_delay_ns);
    const std::int64_t frame_ns = whole_frame_ns(tick_25.rate);
    for (const auto& [frame, offset_ns] : arrivals) {
        phase.add(tick_25.tai_ns + frame * frame_ns + offset_ns);
    }
    return phase.report();
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

Q_DECLARE_METATYPE(Tick)
Q_DECLARE_METATYPE(Arrivals)

class tst_FramePhase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An arrival a known time after a tick of 2026 is placed in that tick's frame at exactly
    // that offset, to the nanosecond, at rates whose frame is no whole number of nanoseconds
    // too: a double of nanoseconds since 1970 is 256 ns coarse there, and a frame length
    // rounded to the nanosecond would be off by microseconds after 56 years of frames.
    void phaseExact_data() {
        QTest::addColumn<Tick>("tick");
        QTest::addColumn<std::int64_t>("frames_later");
        QTest::addColumn<std::int64_t>("offset_ns");
        QTest::addColumn<double>("offset_ms");
        QTest::addRow("59.94, on the tick")
            << tick_59_94 << std::int64_t(0) << std::int64_t(0) << 0.0;
        QTest::addRow("59.94, 1 ns after")
            << tick_59_94 << std::int64_t(0) << std::int64_t(1) << 0.000001;
        QTest::addRow("59.94, just before the next tick, 6 frames on")
            << tick_59_94 << std::int64_t(6) << std::int64_t(16'683'332) << 16.683332;
        QTest::addRow("59.94, 5 ms, an hour of frames on")
            << tick_59_94 << std::int64_t(215'784) << std::int64_t(5 * ms) << 5.0;
        QTest::addRow("25, 12.345678 ms")
            << tick_25 << std::int64_t(0) << std::int64_t(12'345'678) << 12.345678;
        QTest::addRow("25, 1 ns before the next tick")
            << tick_25 << std::int64_t(0) << std::int64_t(40 * ms - 1) << 39.999999;
        QTest::addRow("23.976, 41.708332 ms, 3 frames on")
            << tick_23_976 << std::int64_t(3) << std::int64_t(41'708'332) << 41.708332;
        QTest::addRow("23.976, 0.5 ms, a day of frames on")
            << tick_23_976 << std::int64_t(2'071'926) << std::int64_t(ms / 2) << 0.5;
    }
    void phaseExact() {
        QFETCH(Tick, tick);
        QFETCH(std::int64_t, frames_later);
        QFETCH(std::int64_t, offset_ns);
        QFETCH(double, offset_ms);
        const FrameClock clock(tick.rate);
        // Frames later by a number of frames whose length is whole nanoseconds (a multiple of
        // 6 at 59.94, of 3 at 23.976).
        const std::int64_t tick_ns = tick.tai_ns + frames_later * std::int64_t(tick.rate.den) *
                                                       ns_per_s / std::int64_t(tick.rate.num);
        QCOMPARE(
            frames_later * std::int64_t(tick.rate.den) * ns_per_s % std::int64_t(tick.rate.num),
            std::int64_t(0));
        const FrameClock::Place place = clock.place(tick_ns + offset_ns);
        QCOMPARE(place.frame, tick.frame + frames_later);
        QCOMPARE(place.offset, offset_ns * std::int64_t(tick.rate.num));
        QCOMPARE(clock.offset_ms(place), offset_ms);
        // Through the measurement and its report, as the monitor writes it.
        FramePhase phase(clock, 0);
        phase.add(tick_ns + offset_ns);
        const FramePhaseReport report = phase.report();
        QCOMPARE(report.phase_ms->p50, offset_ms);
        QCOMPARE(report.phase->p50, clock.fraction(place));
        const auto bin = std::size_t(offset_ms / clock.frame_ms() * 100.0);
        QCOMPARE(report.histogram[bin], std::uint64_t(1));
    }

    // Before 1970 a time still belongs to the frame its last tick starts.
    void timesBefore1970() {
        const FrameClock clock({25, 1});
        QCOMPARE(clock.place(-1), (FrameClock::Place{-1, 40 * ms * 25 - 25}));
        QCOMPARE(clock.place(-40 * ms), (FrameClock::Place{-1, 0}));
    }

    // Frames that got no sample and frames that got two or more, and the receiver that reads
    // at each tick less its delay: its reads that found nothing new, and the samples it never
    // took. Arrivals at 25 per second (40 ms frames), as frames after the first and ms into it.
    void framesAndReceiver_data() {
        QTest::addColumn<Arrivals>("arrivals");
        QTest::addColumn<std::int64_t>("delay_ns");
        QTest::addColumn<QList<std::uint64_t>>("frames");    // in all, without, two or more
        QTest::addColumn<QList<std::uint64_t>>("receiver");  // reads, repeats, skipped
        const Arrivals steady{{0, 10 * ms}, {1, 10 * ms}, {2, 10 * ms}, {3, 10 * ms}};
        const Arrivals two_then_none{{0, 10 * ms}, {1, 5 * ms}, {1, 35 * ms}, {3, 10 * ms}};
        const Arrivals late_then_early{{0, 10 * ms}, {1, 38 * ms}, {2, 2 * ms}, {3, 20 * ms}};
        QTest::addRow("steady") << steady << std::int64_t(0) << QList<std::uint64_t>{4, 0, 0}
                                << QList<std::uint64_t>{4, 0, 0};
        QTest::addRow("two in one frame, none in the next")
            << two_then_none << std::int64_t(0) << QList<std::uint64_t>{4, 1, 1}
            << QList<std::uint64_t>{4, 1, 1};
        QTest::addRow("late then early: each frame has one, reading at the tick")
            << late_then_early << std::int64_t(0) << QList<std::uint64_t>{4, 0, 0}
            << QList<std::uint64_t>{4, 0, 0};
        QTest::addRow("late then early, reading 5 ms before the tick: a repeat and a skip")
            << late_then_early << std::int64_t(5 * ms) << QList<std::uint64_t>{4, 0, 0}
            << QList<std::uint64_t>{4, 1, 1};
        QTest::addRow("late then early, reading 39 ms before the tick")
            << late_then_early << std::int64_t(39 * ms) << QList<std::uint64_t>{4, 0, 0}
            << QList<std::uint64_t>{4, 0, 0};
        QTest::addRow("two in one frame, reading 10 ms before: the second goes to the next read")
            << two_then_none << std::int64_t(10 * ms) << QList<std::uint64_t>{4, 1, 1}
            << QList<std::uint64_t>{4, 0, 0};
        // A sample on the tick is the frame's first; the read at that instant is just before it.
        QTest::addRow("on the ticks")
            << Arrivals{{0, 0}, {1, 0}, {2, 0}} << std::int64_t(0) << QList<std::uint64_t>{3, 0, 0}
            << QList<std::uint64_t>{3, 0, 0};
        QTest::addRow("at the read time, 5 ms before the tick: taken by the read after")
            << Arrivals{{0, 10 * ms}, {1, 35 * ms}, {2, 10 * ms}} << std::int64_t(5 * ms)
            << QList<std::uint64_t>{3, 0, 0} << QList<std::uint64_t>{3, 1, 1};
        QTest::addRow("an arrival time that goes back counts in the latest frame")
            << Arrivals{{0, 10 * ms}, {2, 10 * ms}, {1, 10 * ms}} << std::int64_t(0)
            << QList<std::uint64_t>{3, 1, 1} << QList<std::uint64_t>{3, 1, 1};
    }
    void framesAndReceiver() {
        QFETCH(Arrivals, arrivals);
        QFETCH(std::int64_t, delay_ns);
        QFETCH(QList<std::uint64_t>, frames);
        QFETCH(QList<std::uint64_t>, receiver);
        const FramePhaseReport report = report_of(arrivals, delay_ns);
        QCOMPARE(report.samples, std::uint64_t(arrivals.size()));
        QCOMPARE((QList<std::uint64_t>{report.frames, report.frames_without_sample,
                                       report.frames_with_two_or_more}),
                 frames);
        QCOMPARE((QList<std::uint64_t>{report.receiver_reads, report.receiver_repeats,
                                       report.receiver_skipped}),
                 receiver);
    }

    // The spreads are of the phases; the histogram counts every sample of the run.
    void spreadAndHistogram() {
        Arrivals arrivals;
        for (std::int64_t k = 0; k < 100; ++k) {
            arrivals.emplace_back(k, (k % 50) * 800'000);  // 0, 0.8, ... 39.2 ms, twice
        }
        const FramePhaseReport report = report_of(arrivals, 0);
        QCOMPARE(report.phase_samples, std::uint64_t(100));
        QCOMPARE(report.phase_ms->min, 0.0);
        QCOMPARE(report.phase_ms->p1, 0.0);
        QCOMPARE(report.phase_ms->p50, 19.2);
        QCOMPARE(report.phase_ms->p99, 39.2);
        QCOMPARE(report.phase_ms->max, 39.2);
        QCOMPARE(report.phase->max, 0.98);
        for (std::size_t bin = 0; bin < FramePhaseReport::bins; ++bin) {
            QCOMPARE(report.histogram[bin], std::uint64_t(bin % 2 == 0 ? 2 : 0));
        }
    }

    // Receive times count UTC; the ticks count TAI. Across the leap second at the end of 2016,
    // TAI - UTC goes from 36 to 37 s: an arrival is placed by the count of its own day, which
    // at 59.94 moves it by a second's 0.94 of a frame.
    void leapSecond_data() {
        QTest::addColumn<std::int64_t>("utc_s");  // a tick's second, UTC
        QTest::addColumn<std::int64_t>("tai_minus_utc_s");
        QTest::addRow("the last second of 2016") << std::int64_t(1'483'228'799) << std::int64_t(36);
        QTest::addRow("the first second of 2017")
            << std::int64_t(1'483'228'800) << std::int64_t(37);
        QTest::addRow("2026") << std::int64_t(1'772'323'199) << std::int64_t(37);
        QTest::addRow("1999") << std::int64_t(946'684'799) << std::int64_t(32);
    }
    void leapSecond() {
        QFETCH(std::int64_t, utc_s);
        QFETCH(std::int64_t, tai_minus_utc_s);
        core::LeapSecondTable table;
        table.steps = {
            {63'072'000, 10}, {915'148'800, 32}, {1'435'708'800, 36}, {1'483'228'800, 37}};
        const TaiScale scale = TaiScale::listed(table);
        QCOMPARE(scale.tai_minus_utc_s(utc_s * ns_per_s), tai_minus_utc_s);
        QCOMPARE(scale.tai_minus_utc_s(utc_s * ns_per_s + ns_per_s - 1), tai_minus_utc_s);
        // At 59.94 every sixth tick is a whole number of nanoseconds (100.1 ms apart): the last
        // such tick before the middle of the second, which is within it, and an arrival 3 ms
        // after it.
        __extension__ using Wide = __int128;
        const FrameClock clock({60000, 1001});
        const Wide middle_ns = Wide(utc_s + tai_minus_utc_s) * ns_per_s + ns_per_s / 2;
        const Wide frame = middle_ns * 60000 / (Wide(1001) * ns_per_s) / 6 * 6;
        const auto tick_ns = std::int64_t(frame * 1001 * ns_per_s / 60000);
        const std::int64_t arrival_utc_ns = tick_ns - tai_minus_utc_s * ns_per_s + 3 * ms;
        QCOMPARE(arrival_utc_ns / ns_per_s, utc_s);
        const FrameClock::Place place = clock.place(scale.tai_ns(arrival_utc_ns));
        QCOMPARE(clock.offset_ms(place), 3.0);
        QCOMPARE(place.frame, std::int64_t(frame));
        // Taken with the count of another day, the same arrival lands elsewhere in the frame.
        const std::int64_t other = tai_minus_utc_s == 37 ? 36 : 37;
        QVERIFY(clock.offset_ms(clock.place(TaiScale::fixed(other).tai_ns(arrival_utc_ns))) != 3.0);
    }

    // With --frame-rate each stream's JSON object has a `frame_phase` object and the table a
    // line; without, neither.
    void reportsWriteIt() {
        const tools::monitor::SourceKey key{
            {0x7f000001, 40000}, false, {0x7f000001, 50583}, wire::Format::freed, {}};
        tools::monitor::SourceReport report;
        QVERIFY(!text(tools::monitor::report_json_line(1.0, key, report)).contains("frame_phase"));
        QVERIFY(!text(tools::monitor::table_block(key, report)).contains("frame phase"));

        report.frame_phase =
            report_of({{0, 10 * ms}, {1, 5 * ms}, {1, 35 * ms}, {3, 12 * ms}}, 2 * ms);
        const QString json = text(tools::monitor::report_json_line(1.0, key, report));
        QVERIFY2(
            json.contains(
                "\"frame_phase\":{\"frame_rate\":{\"text\":\"25 (25/1)\",\"num\":25,\"den\":1},"
                "\"frame_ms\":40.0,\"receiver_delay_ms\":2.0,\"samples\":4,\"phase_samples\":4,"
                "\"phase\":{\"p1\":0.125,\"p50\":0.25,\"p99\":0.875,\"min\":0.125,\"max\":0.875},"
                "\"phase_ms\":{\"p1\":5.0,\"p50\":10.0,\"p99\":35.0,\"min\":5.0,\"max\":35.0},"
                "\"histogram\":[0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,1,"),
            qPrintable(json));
        QVERIFY2(json.contains("\"frames\":4,\"frames_without_sample\":1,"
                               "\"frames_with_two_or_more\":1,\"receiver_reads\":4,"
                               "\"receiver_repeats\":1,\"receiver_skipped\":1}"),
                 qPrintable(json));
        QVERIFY2(text(tools::monitor::table_block(key, report))
                     .contains("\n  frame phase ms p1 5.000  p50 10.000  p99 35.000  min 5.000  "
                               "max 35.000 of 40.000  frames without a sample 1, with two or "
                               "more 1  receiver 2.000 ms before the tick repeats 1 "
                               "skipped 1\n"),
                 qPrintable(text(tools::monitor::table_block(key, report))));
    }
};

QTEST_GUILESS_MAIN(tst_FramePhase)
#include "tst_frame_phase.moc"
