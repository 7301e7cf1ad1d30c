// The simulator on its own thread: the shared wave, limits, switching, rate and stop.
#include <QTest>
#include <QThread>

#include <cmath>

#include "core/Clock.h"
#include "gui/DataSimulator.h"

namespace {

// Passes of the running simulator, counted on its thread by a slot that captures nothing.
// The slot is connected while that thread already emits, and Qt hands it over through locks
// that ThreadSanitizer cannot see in the uninstrumented Qt libraries; whatever the slot read
// from the connecting thread would be reported as a race. This counter predates every thread.
std::atomic<int> passes{0};

// The simulator with default limits and the frame it animates, counting its passes.
struct Fixture {
    core::TrackingFrame frame;
    core::TrackingFrame limit_min;
    core::TrackingFrame limit_max;
    gui::DataSimulator simulator{frame, limit_min, limit_max};

    Fixture() {
        core::set_default_limits(limit_min, limit_max);
        QObject::connect(
            simulator.signals.get(), &gui::DataSimulatorSignals::data_updated,
            simulator.signals.get(), [] { ++passes; }, Qt::DirectConnection);
    }

    // A value the simulator wrote between two clock readings.
    struct Sample {
        double before;
        double value;
        double after;
    };
    Sample sample(core::ChannelField field) {
        const double before = core::monotonic_seconds();
        // The second pass to end after `before` also began after it.
        const int wanted = passes + 2;
        while (passes < wanted) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const double value = frame.*field;
        return {before, value, core::monotonic_seconds()};
    }
};

// Whether lo + (0.5 + 0.5 sin t)(hi - lo) equals `value` for some t in [from, to].
bool on_wave_between(double value, double lo, double hi, double from, double to) {
    const auto contains = [&](double phase) {  // a t = phase + 2 pi k within [from, to]
        const double k = std::ceil((from - phase) / (2 * M_PI));
        return phase + 2 * M_PI * k <= to;
    };
    const double sin_min = contains(-M_PI / 2) ? -1.0 : std::min(std::sin(from), std::sin(to));
    const double sin_max = contains(M_PI / 2) ? 1.0 : std::max(std::sin(from), std::sin(to));
    const double a = lo + (0.5 + 0.5 * sin_min) * (hi - lo);
    const double b = lo + (0.5 + 0.5 * sin_max) * (hi - lo);
    const double slack = 1e-9 * std::max(1.0, std::fabs(hi - lo));
    return value >= std::min(a, b) - slack && value <= std::max(a, b) + slack;
}

}  // namespace

class tst_Simulator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void allOffGivesZeros();
    void channelFollowsTheWave_data();
    void channelFollowsTheWave();
    void channelsMoveInStep();
    void limitEditTakesEffect();
    void switchingOffGivesZero();
    void emitsOncePerPass();
    void stopIsFinal();
};

void tst_Simulator::allOffGivesZeros() {
    Fixture f;
    QTRY_COMPARE_WITH_TIMEOUT(f.frame.foclen.load(), 0.0, 1000);
    for (const core::Channel& channel : core::channels) {
        QCOMPARE((f.frame.*channel.field).load(), 0.0);
    }
}

void tst_Simulator::channelFollowsTheWave_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::newRow("pan, default limits") << int(core::channel_index("pan")) << -45.0 << 45.0;
    QTest::newRow("focdist, default limits")
        << int(core::channel_index("focdist")) << 1.0 << 10000.0;
    QTest::newRow("equal limits stand still") << int(core::channel_index("x")) << 3.5 << 3.5;
    QTest::newRow("reversed limits") << int(core::channel_index("x")) << 2.0 << 1.0;
    QTest::newRow("widest limits") << int(core::channel_index("k2")) << -100000.0 << 100000.0;
}

void tst_Simulator::channelFollowsTheWave() {
    QFETCH(int, channel);
    QFETCH(double, lo);
    QFETCH(double, hi);
    Fixture f;
    const core::ChannelField field = core::channels[std::size_t(channel)].field;
    f.limit_min.*field = lo;
    f.limit_max.*field = hi;
    f.simulator.set_channel_enabled(std::size_t(channel), true);
    for (int i = 0; i < 20; ++i) {
        const auto s = f.sample(field);
        QVERIFY2(on_wave_between(s.value, lo, hi, s.before, s.after),
                 QByteArray::number(s.value, 'g', 17));
        QVERIFY(s.value >= std::min(lo, hi) && s.value <= std::max(lo, hi));
    }
    if (lo == hi) {
        QCOMPARE((f.frame.*field).load(), lo);
    }
}

void tst_Simulator::channelsMoveInStep() {
    Fixture f;
    f.simulator.set_pan_enabled(true);
    f.simulator.set_tilt_enabled(true);
    f.simulator.set_aperture_enabled(true);
    f.limit_min.tilt = 45.0;  // tilt runs against pan
    f.limit_max.tilt = -45.0;
    QTRY_VERIFY_WITH_TIMEOUT(f.frame.pan != 0.0, 1000);
    f.simulator.stop();  // freezes one pass to compare within
    const double pan = f.frame.pan;
    QCOMPARE(f.frame.tilt.load(), -pan);
    const double wave = (pan + 45.0) / 90.0;
    QVERIFY(std::fabs(f.frame.aperture - (0.01 + wave * 0.99)) < 1e-12);
}

void tst_Simulator::limitEditTakesEffect() {
    Fixture f;
    f.simulator.set_x_enabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(f.frame.x != 0.0, 1000);
    f.limit_min.x = 7.25;
    f.limit_max.x = 7.25;
    QTRY_COMPARE_WITH_TIMEOUT(f.frame.x.load(), 7.25, 1000);
}

void tst_Simulator::switchingOffGivesZero() {
    Fixture f;
    f.limit_min.foclen = 50.0;
    f.limit_max.foclen = 50.0;
    f.simulator.set_foclen_enabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(f.frame.foclen.load(), 50.0, 1000);
    f.simulator.set_foclen_enabled(false);
    // 0.0, not the record default of 30.0
    QTRY_COMPARE_WITH_TIMEOUT(f.frame.foclen.load(), 0.0, 1000);
}

void tst_Simulator::emitsOncePerPass() {
    Fixture f;
    int deliveries = 0;
    QObject receiver;
    // The simulator already runs, so the passes counted just before and just after the
    // connection bracket where the deliveries start. An emission reaches only connections
    // made before it began, and it counts its pass (the first connection) before it posts
    // the delivery: so no pass counted before the connection is delivered, and of those
    // counted after it only one that began before the connection was made can be missing.
    const int before_connection = passes;
    QObject::connect(f.simulator.signals.get(), &gui::DataSimulatorSignals::data_updated, &receiver,
                     [&] {
                         QCOMPARE(QThread::currentThread(), receiver.thread());
                         ++deliveries;
                     });
    const int after_connection = passes;
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2000);
    // This thread takes no events for a couple of hundred passes, as a busy GUI thread
    // does, so the stop comes while deliveries wait in its queue; none may be lost.
    const int busy_from = passes;
    while (passes < busy_from + 200) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    f.simulator.stop();
    QCoreApplication::processEvents();  // deliveries queued before the stop
    const int last = passes;
    QVERIFY2(deliveries >= last - after_connection - 1 && deliveries <= last - before_connection,
             qPrintable(QStringLiteral("%1 deliveries, passes %2 to %3 (%4 after connecting)")
                            .arg(deliveries)
                            .arg(before_connection)
                            .arg(last)
                            .arg(after_connection)));
    const double per_second = deliveries * 1000.0 / double(clock.elapsed());
    // About a thousand a second; generous for a loaded machine.
    QVERIFY2(per_second > 200 && per_second < 1100, QByteArray::number(per_second));
}

void tst_Simulator::stopIsFinal() {
    Fixture f;
    f.simulator.set_pan_enabled(true);
    const int started = passes;
    QTRY_VERIFY_WITH_TIMEOUT(passes > started + 10, 1000);

    // How prompt a stop is, the Worker test and the benchmarks show; here it must end it.
    f.simulator.stop();
    f.simulator.stop();

    const int count = passes;
    const double pan = f.frame.pan;
    QTest::qWait(50);
    QCOMPARE(passes.load(), count);
    QCOMPARE(f.frame.pan.load(), pan);
}

QTEST_GUILESS_MAIN(tst_Simulator)
#include "tst_simulator.moc"
