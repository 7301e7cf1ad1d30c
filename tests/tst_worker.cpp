// A worker's stop cuts its pause short, however long the pause and whenever the stop comes.
#include <QtTest>

#include <atomic>

#include "core/Clock.h"
#include "core/Worker.h"

using namespace std::chrono_literals;

class tst_Worker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopCutsAPauseShort();
    void stopRightAfterStartIsNeverMissed();
    void stopTwiceAndOnDestruction();
};

void tst_Worker::stopCutsAPauseShort() {
    Worker worker;
    std::atomic<int> cycles{0};
    worker.start([&] {
        while (worker.keep_running()) {
            ++cycles;
            worker.pause(1h);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(cycles.load(), 1, 5000);
    const double before = monotonic_seconds();
    worker.stop();
    // Generous: a stop that waited out the pause would take an hour.
    QVERIFY(monotonic_seconds() - before < 5.0);
    QCOMPARE(cycles.load(), 1);
}

// A stop that lands between the loop's check and its pause must still wake the pause.
void tst_Worker::stopRightAfterStartIsNeverMissed() {
    for (int i = 0; i < 500; ++i) {
        Worker worker;
        worker.start([&] {
            while (worker.keep_running()) {
                worker.pause(1h);
            }
        });
        worker.stop();
        QVERIFY(!worker.keep_running());
    }
}

void tst_Worker::stopTwiceAndOnDestruction() {
    std::atomic<bool> ended{false};
    {
        Worker worker;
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
        Worker worker;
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
