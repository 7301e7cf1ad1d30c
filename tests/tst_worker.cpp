// A worker's stop cuts its pause short, however long the pause and whenever the stop comes.
#include <QTest>

#include <atomic>
#include <thread>

#include "core/Clock.h"
#include "core/Worker.h"

using namespace std::chrono_literals;

class tst_Worker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopCutsAPauseShort();
    void stopBetweenCheckAndPauseIsNeverMissed();
    void stopTwiceAndOnDestruction();
};

void tst_Worker::stopCutsAPauseShort() {
    core::Worker worker;
    std::atomic<int> cycles{0};
    worker.start([&] {
        while (worker.keep_running()) {
            ++cycles;
            worker.pause(1h);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(cycles.load(), 1, 5000);
    const double before = core::monotonic_seconds();
    worker.stop();
    // Generous: a stop that waited out the pause would take an hour.
    QVERIFY(core::monotonic_seconds() - before < 5.0);
    QCOMPARE(cycles.load(), 1);
}

// A stop that lands between the loop's check and its pause must still end the loop: the
// pause sees that the stop came and does not wait out its length. The loop holds itself in
// that gap until the stop has come and gone, so every run takes the path. The stop runs on
// a thread of its own, so a missed stop fails the check instead of hanging the test.
void tst_Worker::stopBetweenCheckAndPauseIsNeverMissed() {
    std::atomic<bool> checked{false};
    std::atomic<bool> ended{false};
    core::Worker worker;
    worker.start([&] {
        while (worker.keep_running()) {
            checked = true;
            while (worker.keep_running()) {
                std::this_thread::yield();
            }
            // The flag is clear; a moment more and the stop's wake-up has gone out too.
            std::this_thread::sleep_for(20ms);
            worker.pause(30s);
        }
        ended = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(checked, 5000);
    const std::jthread stopper([&] { worker.stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
}

void tst_Worker::stopTwiceAndOnDestruction() {
    std::atomic<bool> ended{false};
    {
        core::Worker worker;
        worker.start([&] {
            while (worker.keep_running()) {
                worker.pause(1h);
            }
            ended = true;
        });
        worker.stop();
        QVERIFY(ended);
        worker.stop();
    }
    ended = false;
    {
        core::Worker worker;
        worker.start([&] {
            while (worker.keep_running()) {
                worker.pause(1h);
            }
            ended = true;
        });
    }
    QVERIFY(ended);
}

QTEST_GUILESS_MAIN(tst_Worker)
#include "tst_worker.moc"
