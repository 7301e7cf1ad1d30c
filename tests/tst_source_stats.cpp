// The monitor's sequence, rate, drift and jitter figures from arrivals made up here, fed to
// SequenceTracker and SourceStats directly, and how the reports write them.
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "monitor/Reports.h"
#include "monitor/SequenceTracker.h"
#include "monitor/SourceStats.h"

namespace {

// Arrivals are seconds since 1970, as the kernel stamps them, so the figures must keep their
// precision on such large times.
constexpr double epoch_seconds = 1.7e9;

// Picks the sequence number report_of() gives each sample, and with it the loss figure that rate()
// checks.
enum class Counter {
    per_sample,     // one more with each sample sent
    shared_by_two,  // one counter for two destinations: two more with each sample
    none,           // a format without one
};

// A sender's samples as they arrive. Sample k is due at k / hertz; the interval before it is
// longer by a change in milliseconds, which makes every later sample that much later too.
struct Stream {
    // Table rows fill this struct with designated initializers, which C++ accepts only in
    // declaration order, so moving a field breaks the rows that name it.
    double hertz;
    // The span holds seconds * hertz intervals and one sample more: 2.0 s at 50 Hz makes 101
    // samples, and 0.0 makes a single one.
    double seconds;  // from the first sample sent to the last
    Counter counter = Counter::per_sample;
    // Loses the samples with k % lose_every == 1, so 7 drops samples 1, 8, 15 and so on. A value
    // of 1 would lose nothing, since k % 1 is 0.
    int lose_every = 0;               // every so many samples is lost on the way; 0: none
    // Must be set past 0 whenever `burst_lost` is, or the burst would begin with sample 0, where
    // the measurement starts. With 2.0 s at 50 Hz and a burst of 40, samples 100 to 139 are lost.
    double burst_lost_at = 0.0;       // seconds; with `burst_lost`, that many in a row are lost
    int burst_lost = 0;               // from there
    int repeat_every = 0;             // every so many samples arrives twice; 0: none
    // From this moment the numbers go up by one per sample whatever `counter` says, because
    // report_of() looks at the restart first.
    double counter_restart_at = 0.0;  // seconds; the counter starts again from 0; 0: never
    // Entry 0 changes the interval between samples 0 and 1. When these run out, `changes_ms`
    // starts from its own first entry.
    std::vector<double> leading_changes_ms = {};  // of the first intervals, in turn
    std::vector<double> changes_ms = {};          // then of each interval, round and round
    // How late each sample arrives, round and round, with no effect on the next one.
    std::vector<double> delays_ms = {};
};

// Being above 0, it makes a restart from 0 a real step back in the numbers.
constexpr std::uint64_t first_counter = 1000;  // any origin will do

// An empty counter stands for a format without sequence numbers. The timestamp is left unset, and
// timestampOffset() adds it where a row needs one.
wire::Observation sample(std::optional<std::uint64_t> counter) {
    wire::Observation observation;
    observation.kind = wire::Observation::Kind::sample;
    observation.sequence = counter;
    return observation;
}

// Feeds every arrival of `stream` and reports at the last one; counts in `lost_count` the
// samples lost on the way.
tools::monitor::SourceReport report_of(const Stream& stream, std::uint64_t* lost_count = nullptr) {
    tools::monitor::SourceStats stats;
    // Rounded, since a product such as 500 / rate * rate may land just under the whole number, and
    // truncating would then drop the last sample.
    const auto samples = std::lround(stream.seconds * stream.hertz) + 1;
    const auto restart = std::lround(stream.counter_restart_at * stream.hertz);
    const auto burst_start = std::lround(stream.burst_lost_at * stream.hertz);
    const std::size_t leading = stream.leading_changes_ms.size();
    // The sum of all interval changes so far. It is kept apart from the delays, which shift one
    // sample only.
    double offset = 0.0;
    double arrival = epoch_seconds;
    for (long k = 0; k < samples; ++k) {
        // Sample k ends interval k - 1, so sample 0 has no change to apply. This runs before the
        // loss check because a lost sample's interval still shifts the samples after it.
        if (k > 0) {
            const auto interval = std::size_t(k - 1);
            if (interval < leading) {
                offset += stream.leading_changes_ms[interval] / 1000.0;
            } else if (!stream.changes_ms.empty()) {
                // The index starts over after the leading changes. The subtraction can't wrap
                // below zero, as this branch is reached only with interval >= leading.
                offset +=
                    stream.changes_ms[(interval - leading) % stream.changes_ms.size()] / 1000.0;
            }
        }
        // Never the first sample, where every row's measurement starts.
        const bool lost = (stream.lose_every > 0 && k % stream.lose_every == 1) ||
                          (k >= burst_start && k < burst_start + stream.burst_lost);
        if (lost) {
            // Adds to the caller's value and doesn't reset it, so the caller has to start from 0.
            if (lost_count != nullptr) {
                ++*lost_count;
            }
            // Skips the repeat as well: with losses every 7 and repeats every 5, sample 15 is lost
            // and so doesn't arrive twice either. `arrival` also keeps the time of the last sample
            // that got through.
            continue;
        }
        std::optional<std::uint64_t> counter;
        // With a restart at 1.5 s and 30.003 Hz, `restart` is 45: sample 44 carries 1044 and
        // sample 45 carries 0.
        if (stream.counter_restart_at > 0.0 && k >= restart) {
            counter = std::uint64_t(k - restart);
        } else if (stream.counter == Counter::per_sample) {
            counter = first_counter + std::uint64_t(k);
        } else if (stream.counter == Counter::shared_by_two) {
            // Gives 1000, 1002, 1004: the odd numbers went to the other destination and are no
            // losses here.
            counter = first_counter + 2 * std::uint64_t(k);
        }
        // Worked out from k each time instead of adding a period to the previous arrival, so
        // rounding errors of the period don't build up over hundreds of samples.
        arrival = epoch_seconds + double(k) / stream.hertz + offset;
        if (!stream.delays_ms.empty()) {
            // Indexed by the sample number, not by arrivals, so a lost sample uses up its delay
            // too.
            arrival += stream.delays_ms[std::size_t(k) % stream.delays_ms.size()] / 1000.0;
        }
        stats.add(sample(counter), arrival);
        // The copy has the same counter and comes 0.1 ms later, far less than any period used
        // here. `arrival` stays at the first copy.
        if (stream.repeat_every > 0 && k % stream.repeat_every == 0) {
            stats.add(sample(counter), arrival + 0.0001);
        }
    }
    // Reports at the last sample that got through, so no silence after it enters the figures.
    return stats.report(arrival);
}

// Converts before dividing, as whole-number division would turn 60000/1001 into 59 instead of
// 59.94006.
double hertz(std::uint32_t numerator, std::uint32_t denominator) {
    return double(numerator) / double(denominator);
}

// Keeps the order within the block, so a block that adds up to zero brings the offset back to
// where it was after each copy.
std::vector<double> repeated(const std::vector<double>& block, int times) {
    std::vector<double> values;
    for (int i = 0; i < times; ++i) {
        values.insert(values.end(), block.begin(), block.end());
    }
    return values;
}

std::vector<double> joined(std::initializer_list<std::vector<double>> pieces) {
    std::vector<double> values;
    for (const std::vector<double>& piece : pieces) {
        values.insert(values.end(), piece.begin(), piece.end());
    }
    return values;
}

// A hundred interval changes that add up to nothing, so the rate stays nominal, and whose
// sizes are 88 of 0.1 ms, one of 0.2, six of 1, four of 2 and one of 4: nearest-rank p50
// 0.1, p95 1, p99 2, max 4.
const std::vector<double> mixed_changes_ms = joined({repeated({0.1, -0.1}, 43),
                                                     {0.2, -0.1, -0.1},
                                                     repeated({1.0, -1.0}, 3),
                                                     {4.0, -2.0, -2.0, 2.0, -2.0}});

// The reports produce std::string, while the table columns and QCOMPARE work with QString here.
QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Test columns carry their values by Qt meta-type, so types of our own are declared to it. The
// macro has to stand outside any namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(Stream)
Q_DECLARE_METATYPE(tools::monitor::SourceReport)

class tst_SourceStats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs the slot ending in _data first to fill the table, then the slot of the same name
    // without the ending once per row. Renaming one without the other cuts the test off from its
    // rows.
    void sequence_data();
    void sequence();
    void rate_data();
    void rate();
    void jitter_data();
    void jitter();
    void reportsWriteRateAndJitter_data();
    void reportsWriteRateAndJitter();
    void jsonKeepsWholeNumbersExactAndAscii();
    void timestampOffset_data();
    void timestampOffset();
};

// Numbers arrive 20 ms apart; the expected figures are counted by hand.
void tst_SourceStats::sequence_data() {
    QTest::addColumn<QList<qulonglong>>("numbers");
    // 0 stands for a counter that only grows; any other value is where the numbers wrap to 0.
    QTest::addColumn<qulonglong>("modulus");
    QTest::addColumn<bool>("ended");
    // last, repeats, reordered, lost, pending, late, backwards jumps
    QTest::addColumn<QList<qulonglong>>("figures");

    // Both ends are included: run(2, 65) gives 64 numbers.
    const auto run = [](qulonglong from, qulonglong to) {
        QList<qulonglong> numbers;
        for (qulonglong n = from; n <= to; ++n) {
            numbers << n;
        }
        return numbers;
    };
    constexpr qulonglong wrap = qulonglong(1) << 32;
    QTest::newRow("in order") << run(0, 9) << 0ULL << false
                              << QList<qulonglong>{9, 0, 0, 0, 0, 0, 0};
    // The 3 leaves 2 pending and the 2 then fills the gap, so it counts as reordered and nothing
    // stays pending or lost.
    QTest::newRow("a pair swapped") << QList<qulonglong>{0, 1, 3, 2, 4} << 0ULL << false
                                    << QList<qulonglong>{4, 0, 1, 0, 0, 0, 0};
    // The first 2 fills the gap left by 3 and is reordered; the second 2 is a repeat, which with
    // the second 1 makes two repeats.
    QTest::newRow("a repeat, and a repeat of a reordered one")
        << QList<qulonglong>{0, 1, 1, 3, 2, 2, 4} << 0ULL << false
        << QList<qulonglong>{4, 2, 1, 0, 0, 0, 0};
    QTest::newRow("one missing, still pending")
        << QList<qulonglong>{0, 2, 3} << 0ULL << false << QList<qulonglong>{3, 0, 0, 0, 1, 0, 0};
    // The same numbers as the row above, but closing the tracker turns the pending 1 into a lost
    // one.
    QTest::newRow("one missing, the stream ended")
        << QList<qulonglong>{0, 2, 3} << 0ULL << true << QList<qulonglong>{3, 0, 0, 1, 0, 0, 0};
    // Number 1 is 64 behind the newest, 65, and is no longer pending.
    QTest::newRow("one missing for 64 numbers") << QList<qulonglong>{0} + run(2, 65) << 0ULL
                                                << false << QList<qulonglong>{65, 0, 0, 1, 0, 0, 0};
    // The 5 leaves 2, 3 and 4 pending. The 4 comes and counts as reordered, and closing makes the
    // other two lost.
    QTest::newRow("a burst of three, the last filled in late")
        << QList<qulonglong>{0, 1, 5, 6, 4} << 0ULL << true
        << QList<qulonglong>{6, 0, 1, 2, 0, 0, 0};
    // 1 is missing for more than a second (54 numbers at 20 ms), then comes.
    QTest::newRow("counted lost after a second, then late")
        << QList<qulonglong>{0} + run(2, 55) + QList<qulonglong>{1} << 0ULL << false
        << QList<qulonglong>{55, 0, 0, 1, 0, 1, 0};
    // Numbers 1 to 100 are missing at once. Those 64 or more behind 101, which are 1 to 37, are
    // lost straight away; the 63 from 38 to 100 may still come and stay pending.
    QTest::newRow("a jump of a hundred")
        << QList<qulonglong>{0, 101} << 0ULL << false << QList<qulonglong>{101, 0, 0, 37, 63, 0, 0};
    // With the modulus, 0 follows wrap - 1 as its next number, so this is neither a jump back nor
    // a gap.
    QTest::newRow("wrap-around") << QList<qulonglong>{wrap - 2, wrap - 1, 0, 1} << wrap << false
                                 << QList<qulonglong>{1, 0, 0, 0, 0, 0, 0};
    // Seen from wrap - 2, the 1 is three ahead and leaves wrap - 1 and 0 pending. The first then
    // arrives as reordered and the second is lost on closing.
    QTest::newRow("wrap-around, 0 lost, 1 and wrap - 1 swapped")
        << QList<qulonglong>{wrap - 2, 1, wrap - 1, 2} << wrap << true
        << QList<qulonglong>{2, 0, 1, 1, 0, 0, 0};
    // The step from 199 down to 0 is too far to be reordering. It counts as one backwards jump,
    // and counting goes on from the new numbers without any losses.
    QTest::newRow("the sender started over")
        << run(100, 199) + run(0, 9) << 0ULL << false << QList<qulonglong>{9, 0, 0, 0, 0, 0, 1};
    // A counter that only grows, gone back by 2^63: a new start, whatever the distance.
    QTest::newRow("the farthest step back") << QList<qulonglong>{qulonglong(1) << 63, 0} << 0ULL
                                            << false << QList<qulonglong>{0, 0, 0, 0, 0, 0, 1};
    // The 0 lies before the first number seen. It must count as reordered, not as a sender that
    // started over.
    QTest::newRow("the first two swapped")
        << QList<qulonglong>{1, 0, 2} << 0ULL << false << QList<qulonglong>{2, 0, 1, 0, 0, 0, 0};
}

void tst_SourceStats::sequence() {
    QFETCH(QList<qulonglong>, numbers);
    QFETCH(qulonglong, modulus);
    QFETCH(bool, ended);
    QFETCH(QList<qulonglong>, figures);
    tools::monitor::SequenceTracker tracker(modulus);
    double arrival = epoch_seconds;
    for (const qulonglong number : numbers) {
        tracker.add(number, arrival);
        // The time matters as well as the numbers, since a missing number is counted lost after a
        // second.
        arrival += 0.02;
    }
    // Closing must come before the figures are read, as it moves what is pending to lost.
    if (ended) {
        tracker.close();
    }
    const tools::monitor::SequenceFigures& got = tracker.figures();
    // The order here must match the `figures` column. An empty `last` would compare as 0.
    const QList<qulonglong> actual{got.last.value_or(0), got.repeats, got.reordered,      got.lost,
                                   got.pending,          got.late,    got.backwards_jumps};
    QCOMPARE(actual, figures);
}

void tst_SourceStats::rate_data() {
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<QString>("nominal");  // the text, "unmatched", or "-" for no figure yet
    // Compared only when a rate is expected. `drift_ppm` needs a matched nominal rate too, so its
    // 0.0 in the "unmatched" and "-" rows is just a filler.
    QTest::addColumn<double>("measured_hz");
    QTest::addColumn<double>("drift_ppm");

    // Takes the rows from the table of nominal rates itself, so a rate added there is tested as
    // well.
    for (const core::NominalRate& nominal : core::nominal_rates) {
        const double hz = nominal.rate.per_second();
        // addRow() formats like printf and needs a terminated string, hence the std::string copy;
        // the temporary lives until the row's name has been made.
        QTest::addRow("%s exact", std::string(nominal.decimal).c_str())
            << Stream{.hertz = hz, .seconds = 2.0} << text(nominal.rate.text()) << hz << 0.0;
    }
    const double ntsc_60 = hertz(60000, 1001);
    QTest::newRow("60 at +100 ppm")
        << Stream{.hertz = 60.0 * (1 + 100e-6), .seconds = 2.0} << "60 (60/1)" << 60.006 << 100.0;
    QTest::newRow("60 at -250 ppm")
        << Stream{.hertz = 60.0 * (1 - 250e-6), .seconds = 2.0} << "60 (60/1)" << 59.985 << -250.0;
    // At 59.955 Hz this is 250 ppm above 59.94 but about 750 ppm below 60, so the nearer rate has
    // to win.
    QTest::newRow("59.94 at +250 ppm is not 60")
        << Stream{.hertz = ntsc_60 * (1 + 250e-6), .seconds = 2.0} << "59.94 (60000/1001)"
        << ntsc_60 * (1 + 250e-6) << 250.0;
    // About 500 ppm from both rates, too far to match either.
    QTest::newRow("halfway between 59.94 and 60")
        << Stream{.hertz = (ntsc_60 + 60.0) / 2, .seconds = 2.0} << "unmatched"
        << (ntsc_60 + 60.0) / 2 << 0.0;
    // With the rows at 250 ppm this brackets the matching limit: 250 ppm still matches and 400 ppm
    // doesn't.
    QTest::newRow("60 at +400 ppm")
        << Stream{.hertz = 60.0 * (1 + 400e-6), .seconds = 2.0} << "unmatched" << 60.024 << 0.0;
    QTest::newRow("37") << Stream{.hertz = 37.0, .seconds = 2.0} << "unmatched" << 37.0 << 0.0;

    // Of 151 samples 22 are lost. Dividing the 128 intervals between arrivals by 3 s would give
    // 42.7 Hz; only counting by sequence number gives 50.
    QTest::newRow("every seventh lost")
        << Stream{.hertz = 50.0, .seconds = 3.0, .lose_every = 7} << "50 (50/1)" << 50.0 << 0.0;
    // Samples 99 and 140 arrive 0.82 s apart, and the numbers show that this gap holds 41 periods.
    QTest::newRow("a burst of forty lost")
        << Stream{.hertz = 50.0, .seconds = 3.0, .burst_lost_at = 2.0, .burst_lost = 40}
        << "50 (50/1)" << 50.0 << 0.0;
    QTest::newRow("60 at +100 ppm, every seventh lost")
        << Stream{.hertz = 60.0 * (1 + 100e-6), .seconds = 3.0, .lose_every = 7} << "60 (60/1)"
        << 60.006 << 100.0;
    QTest::newRow("no counter") << Stream{.hertz = 25.0, .seconds = 2.0, .counter = Counter::none}
                                << "25 (25/1)" << 25.0 << 0.0;
    // Only the earliest arrivals make the line: none of these moves it.
    const std::vector<double> delays_ms{0.0, 3.0, 5.0, 1.0, 4.0, 2.5, 0.5};
    // The delays go round in seven, as the losses do. The lost samples are therefore those with
    // the 3 ms delay, and samples 0, 7, 14 and so on arrive undelayed and fix the line.
    QTest::newRow("60 at +100 ppm, delayed up to 5 ms, every seventh lost and every fifth twice")
        << Stream{.hertz = 60.0 * (1 + 100e-6),
                  .seconds = 4.0,
                  .lose_every = 7,
                  .repeat_every = 5,
                  .delays_ms = delays_ms}
        << "60 (60/1)" << 60.006 << 100.0;
    // The same arrivals without numbers: a repeat shows only by coming 0.1 ms after its twin, and
    // the 35 lost samples have to be estimated from the gaps.
    QTest::newRow("no counter, delayed up to 5 ms, every seventh lost and every fifth twice")
        << Stream{.hertz = 60.0 * (1 + 100e-6),
                  .seconds = 4.0,
                  .counter = Counter::none,
                  .lose_every = 7,
                  .repeat_every = 5,
                  .delays_ms = delays_ms}
        << "60 (60/1)" << 60.006 << 100.0;
    // The silence of 0.82 s must be read as 41 periods of 20 ms, which means 40 lost samples.
    QTest::newRow("no counter, a burst of forty lost") << Stream{.hertz = 50.0,
                                                                 .seconds = 3.0,
                                                                 .counter = Counter::none,
                                                                 .burst_lost_at = 2.0,
                                                                 .burst_lost = 40}
                                                       << "50 (50/1)" << 50.0 << 0.0;
    // The numbers alone grow by 100 a second; the rate must still be that of the samples.
    QTest::newRow("a counter shared with another destination")
        << Stream{.hertz = 50.0, .seconds = 2.0, .counter = Counter::shared_by_two} << "50 (50/1)"
        << 50.0 << 0.0;
    // Counted by the samples, a repeat would be one sample too many.
    QTest::newRow("a shared counter, every fifth twice")
        << Stream{.hertz = 50.0,
                  .seconds = 3.0,
                  .counter = Counter::shared_by_two,
                  .repeat_every = 5}
        << "50 (50/1)" << 50.0 << 0.0;
    // The first sample is half a second early: only a measurement that started over with the
    // counter leaves it out.
    QTest::newRow("counter restarted, measured since") << Stream{.hertz = 30.0 * (1 + 100e-6),
                                                                 .seconds = 3.0,
                                                                 .counter_restart_at = 1.5,
                                                                 .leading_changes_ms = {500.0}}
                                                       << "30 (30/1)" << 30.003 << 100.0;

    // 57 intervals over 0.95 s: plenty of samples, but too short a time for a figure.
    QTest::newRow("under a second") << Stream{.hertz = 60.0, .seconds = 0.95} << "-" << 0.0 << 0.0;
    QTest::newRow("one sample") << Stream{.hertz = 60.0, .seconds = 0.0} << "-" << 0.0 << 0.0;
    // Three seconds of arrivals, but only half a second since sample 150 restarted the counter,
    // and the measurement begins again there.
    QTest::newRow("counter restarted half a second ago")
        << Stream{.hertz = 60.0, .seconds = 3.0, .counter_restart_at = 2.5} << "-" << 0.0 << 0.0;
}

// Exact arrivals are measured to well within 1 ppm. Where no counter counts the samples, the
// estimate of those lost is exact too.
void tst_SourceStats::rate() {
    QFETCH(Stream, stream);
    QFETCH(QString, nominal);
    QFETCH(double, measured_hz);
    QFETCH(double, drift_ppm);
    std::uint64_t lost = 0;
    const tools::monitor::SourceReport report = report_of(stream, &lost);
    // Without a counter the loss is an estimate, expected with every rate. With one number per
    // sample it is lost plus pending, because the stream isn't closed and recent gaps may still be
    // open. A shared counter is left out, as its steps of two look like gaps where no sample was
    // lost.
    if (stream.counter == Counter::none && report.rate) {
        QVERIFY(report.lost_estimated);
        QCOMPARE(report.lost_estimated->lost, lost);
    } else if (stream.counter == Counter::per_sample && report.sequence) {
        QCOMPARE(report.sequence->lost + report.sequence->pending, lost);
    }
    // Has to return before the checks below, which read through `report.rate`.
    if (nominal == "-") {
        QVERIFY(!report.rate);
        return;
    }
    QVERIFY(report.rate);
    // A relative limit: 1e-6 is 1 ppm, or 0.00006 Hz at 60 Hz. The message prints nine decimals so
    // that such a small miss can be seen.
    QVERIFY2(std::fabs(report.rate->measured_hz / measured_hz - 1.0) < 1e-6,
             QByteArray::number(report.rate->measured_hz, 'f', 9));
    if (nominal == "unmatched") {
        // The condition in the message keeps an empty `nominal` from being read while the text is
        // put together.
        QVERIFY2(!report.rate->nominal,
                 report.rate->nominal ? report.rate->nominal->rate.text().c_str() : "");
        return;
    }
    QVERIFY(report.rate->nominal);
    QCOMPARE(text(report.rate->nominal->rate.text()), nominal);
    QVERIFY2(std::fabs(report.rate->nominal->drift_ppm - drift_ppm) < 1.0,
             QByteArray::number(report.rate->nominal->drift_ppm));
}

void tst_SourceStats::jitter_data() {
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<QString>("nominal");
    // Sizes without sign, by nearest rank. Of the hundred mixed changes 88 are 0.1, 89 are at most
    // 0.2, 95 at most 1 and 99 at most 2, so the 95th is 1 and the 99th is 2. One more large value
    // would move them.
    QTest::addColumn<double>("p50_ms");
    QTest::addColumn<double>("p95_ms");
    QTest::addColumn<double>("p99_ms");
    QTest::addColumn<double>("max_ms");

    QTest::newRow("on time") << Stream{.hertz = 50.0, .seconds = 4.0} << "50 (50/1)" << 0.0 << 0.0
                             << 0.0 << 0.0;
    // 10 s at 50 Hz is 500 intervals, exactly five rounds of the hundred changes, so the shares
    // behind the percentiles are exact.
    QTest::newRow("mixed, against the nominal interval")
        << Stream{.hertz = 50.0, .seconds = 10.0, .changes_ms = mixed_changes_ms} << "50 (50/1)"
        << 0.1 << 1.0 << 2.0 << 4.0;
    // The length is given as 500 intervals, again five whole rounds, but measured against a period
    // of about 16.683 ms.
    QTest::newRow("mixed at 59.94") << Stream{.hertz = hertz(60000, 1001),
                                              .seconds = 500 / hertz(60000, 1001),
                                              .changes_ms = mixed_changes_ms}
                                    << "59.94 (60000/1001)" << 0.1 << 1.0 << 2.0 << 4.0;
    // 10.04 s makes 502 intervals. The first two carry the 9 ms changes, and if they weren't
    // dropped the maximum would be 9, not 4.
    QTest::newRow("only the latest 500 intervals") << Stream{.hertz = 50.0,
                                                             .seconds = 10.04,
                                                             .leading_changes_ms = {9.0, -9.0},
                                                             .changes_ms = mixed_changes_ms}
                                                   << "50 (50/1)" << 0.1 << 1.0 << 2.0 << 4.0;
    // The interval across a lost sample is 40 ms, which is two periods and so no deviation. Held
    // against one period it would show 20 ms.
    QTest::newRow("lost samples are no jitter")
        << Stream{.hertz = 50.0, .seconds = 4.0, .lose_every = 7} << "50 (50/1)" << 0.0 << 0.0
        << 0.0 << 0.0;
    QTest::newRow("a shared counter steps by two, a sample by one period")
        << Stream{.hertz = 50.0, .seconds = 4.0, .counter = Counter::shared_by_two} << "50 (50/1)"
        << 0.0 << 0.0 << 0.0 << 0.0;
    // Eight intervals on time, one 5 ms long, one 1 ms short: the median interval is the
    // nominal one, the mean is not.
    QTest::newRow("unmatched, against the median interval")
        << Stream{.hertz = 37.0,
                  .seconds = 400 / 37.0,
                  .changes_ms = {0, 0, 0, 0, 0, 0, 0, 0, 5.0, -1.0}}
        << "unmatched" << 0.0 << 5.0 << 5.0 << 5.0;
}

void tst_SourceStats::jitter() {
    QFETCH(Stream, stream);
    QFETCH(QString, nominal);
    QFETCH(double, p50_ms);
    QFETCH(double, p95_ms);
    QFETCH(double, p99_ms);
    QFETCH(double, max_ms);
    const tools::monitor::SourceReport report = report_of(stream);
    // Both optionals are checked before they are read below; a failed QVERIFY leaves the function.
    QVERIFY(report.rate);
    QCOMPARE(report.rate->nominal ? text(report.rate->nominal->rate.text()) : "unmatched", nominal);
    QVERIFY(report.jitter);
    // Arrivals near 1.7e9 s carry about a quarter of a microsecond.
    constexpr double precision_ms = 0.001;
    const tools::monitor::JitterSummary& jitter = *report.jitter;
    // All four figures go into each message, so one failure shows the whole distribution.
    const QByteArray figures =
        QByteArray::number(jitter.p50_ms) + " " + QByteArray::number(jitter.p95_ms) + " " +
        QByteArray::number(jitter.p99_ms) + " " + QByteArray::number(jitter.max_ms);
    QVERIFY2(std::fabs(jitter.p50_ms - p50_ms) < precision_ms, figures);
    QVERIFY2(std::fabs(jitter.p95_ms - p95_ms) < precision_ms, figures);
    QVERIFY2(std::fabs(jitter.p99_ms - p99_ms) < precision_ms, figures);
    QVERIFY2(std::fabs(jitter.max_ms - max_ms) < precision_ms, figures);
}

void tst_SourceStats::reportsWriteRateAndJitter_data() {
    QTest::addColumn<tools::monitor::SourceReport>("report");
    // A stretch of the JSON line with its commas, so the order of the fields and the nulls between
    // them are checked along with the values.
    QTest::addColumn<QString>("json_part");
    QTest::addColumn<QString>("table_line");

    // Built by hand, so that only the writing is tested. The JSON keeps p50 as 0.126 where the
    // table rounds it to 0.13, and the table puts a plus sign before a positive drift.
    tools::monitor::SourceReport matched;
    matched.rate = tools::monitor::RateSummary{
        59.946059946, tools::monitor::RateSummary::Match{core::Rate{60000, 1001}, 100.0}};
    matched.jitter = tools::monitor::JitterSummary{0.126, 0.5, 1.0, 2.25};
    QTest::newRow("matched")
        << matched
        << "\"rate\":{\"measured_hz\":59.94606,\"nominal\":{\"text\":\"59.94 (60000/1001)\","
           "\"num\":60000,\"den\":1001},\"drift_ppm\":100.0},\"interval_ms\":null,"
           "\"jitter_ms\":{\"p50\":0.126,\"p95\":0.5,\"p99\":1.0,\"max\":2.25},"
        << "  rate 59.94 (60000/1001)  drift +100.0 ppm  jitter ms p50 0.13  p95 0.50  p99 1.00  "
           "max 2.25\n";

    tools::monitor::SourceReport slow;
    slow.rate = tools::monitor::RateSummary{
        49.9925, tools::monitor::RateSummary::Match{core::Rate{50, 1}, -150.0}};
    slow.jitter = tools::monitor::JitterSummary{0.0, 0.0, 0.0, 0.0};
    QTest::newRow("slow")
        << slow
        << "\"rate\":{\"measured_hz\":49.9925,\"nominal\":{\"text\":\"50 (50/1)\",\"num\":50,"
           "\"den\":1},\"drift_ppm\":-150.0},\"interval_ms\":null,\"jitter_ms\":{\"p50\":0.0,"
           "\"p95\":0.0,\"p99\":0.0,\"max\":0.0},"
        << "  rate 50 (50/1)  drift -150.0 ppm  jitter ms p50 0.00  p95 0.00  p99 0.00  max "
           "0.00\n";

    // Without a nominal rate there is nothing to drift from: the JSON writes null for both, and
    // the table shows the measured rate with four decimals instead.
    tools::monitor::SourceReport unmatched;
    unmatched.rate = tools::monitor::RateSummary{37.0000004, std::nullopt};
    unmatched.jitter = tools::monitor::JitterSummary{0.0, 5.0, 5.0, 5.0};
    QTest::newRow("unmatched")
        << unmatched
        << "\"rate\":{\"measured_hz\":37.0,\"nominal\":null,\"drift_ppm\":null},"
           "\"interval_ms\":null,\"jitter_ms\":{\"p50\":0.0,\"p95\":5.0,\"p99\":5.0,\"max\":5.0},"
        << "  rate unmatched 37.0000/s  jitter ms p50 0.00  p95 5.00  p99 5.00  max 5.00\n";

    // Missing figures come out as null and "-", which keeps them apart from the measured zeros of
    // the "slow" row.
    QTest::newRow("nothing yet") << tools::monitor::SourceReport{}
                                 << "\"rate\":null,\"interval_ms\":null,\"jitter_ms\":null,"
                                 << "  rate -  jitter ms -\n";
}

void tst_SourceStats::reportsWriteRateAndJitter() {
    QFETCH(tools::monitor::SourceReport, report);
    QFETCH(QString, json_part);
    QFETCH(QString, table_line);
    const tools::monitor::SourceKey key{
        {0x7f000001, 7000}, false, {0x7f000001, 50583}, wire::Format::text, {}};

    const QString json = text(tools::monitor::report_json_line(2.0, key, report));
    QVERIFY2(json.contains(json_part), qPrintable(json));

    const QStringList lines = text(tools::monitor::table_block(key, report)).split('\n');
    // Guards the indexes 1 and 3 used below.
    QVERIFY(lines.size() > 3);
    QVERIFY2(lines[1].startsWith("  samples/s "), qPrintable(lines[1]));
    // split() removed the line break that the expected texts end with, so it is put back for the
    // comparison.
    QCOMPARE(lines[3] + "\n", table_line);
}

// Counters and totals past 2^53, where a double would round them, come out digit for digit,
// and a text with bytes outside ASCII stays one line of ASCII.
void tst_SourceStats::jsonKeepsWholeNumbersExactAndAscii() {
    tools::monitor::SourceReport report;
    // The optional has to hold a value before `last` can be set through it.
    report.sequence = tools::monitor::SequenceFigures{};
    report.sequence->last = std::numeric_limits<std::uint64_t>::max();
    // 9007199254740993 is the first whole number a double can't hold; it would come out ending in
    // 992.
    report.samples_total = (std::uint64_t(1) << 53) + 1;
    report.malformed = 1;
    report.last_malformed = wire::Fault{"bad_prefix", "caf\xc3\xa9 \xff\n"};
    const std::string json = tools::monitor::report_json_line(
        2.0,
        tools::monitor::SourceKey{
            {0x7f000001, 7000}, false, {0x7f000001, 1}, wire::Format::text, {}},
        report);
    QVERIFY2(json.find("\"last\":18446744073709551615,") != std::string::npos, json.c_str());
    QVERIFY2(json.find("\"samples_total\":9007199254740993,") != std::string::npos, json.c_str());
    QVERIFY2(json.find("\"last_detail\":\"caf\\u00e9 \\ufffd\\n\"") != std::string::npos,
             json.c_str());
    // Rules out control characters too, so the returned line has no line break at its end. Bytes
    // from 0x80 up fail whether char is signed or not.
    QVERIFY(std::all_of(json.begin(), json.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
}

// Each sample's sampleTimestamp less its arrival, the median of them to the millisecond, and
// what it means beside TAI-UTC: a sender 37 s ahead of UTC counts PTP's TAI.
void tst_SourceStats::timestampOffset_data() {
    QTest::addColumn<QList<double>>("offsets_s");  // of the samples in turn, round and round
    QTest::addColumn<qint64>("tai_minus_utc_s");   // -1: unknown here
    QTest::addColumn<QString>("json_part");
    QTest::addColumn<QString>("table_line");  // empty: none

    // The middle one of the three offsets is 37.0012, which rounds to 37.001.
    QTest::newRow("a TAI sender")
        << QList<double>{37.0012, 37.0009, 37.0015} << qint64(37)
        << "\"timestamp_offset_s\":37.001,\"timestamp_timescale\":\"tai\",\"tai_minus_utc_s\":37"
        << "  sampleTimestamp - receive time (UTC) +37.001 s: TAI, as PTP counts (TAI-UTC is 37 s "
           "today)";
    // The median is -0.0003 s. It rounds to zero and must be written without a minus sign, as 0.0
    // and +0.000.
    QTest::newRow("a UTC sender, samples a little late")
        << QList<double>{-0.0004, -0.0002, -0.0003} << qint64(37)
        << "\"timestamp_offset_s\":0.0,\"timestamp_timescale\":\"utc\",\"tai_minus_utc_s\":37"
        << "  sampleTimestamp - receive time (UTC) +0.000 s: UTC, not PTP's TAI (TAI-UTC is 37 s "
           "today)";
    // Two fifths of the offsets are far too small, which would pull a mean down to about 36.66. In
    // sorted order the middle still falls on 37.002.
    QTest::newRow("the median, not the delayed samples")
        << QList<double>{37.002, 36.2, 37.002, 37.003, 36.1} << qint64(37)
        << "\"timestamp_offset_s\":37.002,\"timestamp_timescale\":\"tai\""
        << "  sampleTimestamp - receive time (UTC) +37.002 s: TAI, as PTP counts (TAI-UTC is 37 s "
           "today)";
    // Close to neither 0 nor 37, so the timescale is null while the offset is still reported.
    QTest::newRow("a clock set 3.25 s behind")
        << QList<double>{-3.25} << qint64(37)
        << "\"timestamp_offset_s\":-3.25,\"timestamp_timescale\":null,\"tai_minus_utc_s\":37"
        << "  sampleTimestamp - receive time (UTC) -3.250 s: neither UTC nor TAI (TAI-UTC is 37 s "
           "today)";
    // The same 37 s that would mean TAI above gets no name when there is no TAI-UTC to compare it
    // with.
    QTest::newRow("TAI-UTC unknown here")
        << QList<double>{37.0} << qint64(-1)
        << "\"timestamp_offset_s\":37.0,\"timestamp_timescale\":null,\"tai_minus_utc_s\":null"
        << "  sampleTimestamp - receive time (UTC) +37.000 s (TAI-UTC is not known here)";
    // With no offset to explain, `tai_minus_utc_s` is null as well, although 37 is known here.
    QTest::newRow("no timestamps")
        << QList<double>{} << qint64(37)
        << "\"timestamp_offset_s\":null,\"timestamp_timescale\":null,\"tai_minus_utc_s\":null"
        << QString();
}

void tst_SourceStats::timestampOffset() {
    QFETCH(QList<double>, offsets_s);
    QFETCH(qint64, tai_minus_utc_s);
    QFETCH(QString, json_part);
    QFETCH(QString, table_line);
    // Turns the -1 of the table into an empty optional, as a column of plain numbers has no other
    // way to say unknown.
    tools::monitor::SourceStats stats(
        65536, tai_minus_utc_s < 0 ? std::nullopt : std::optional<std::int64_t>(tai_minus_utc_s));
    double arrival = epoch_seconds;
    // The step also runs after the last sample, so the report below is made 20 ms after it.
    for (int k = 0; k < 50; ++k, arrival += 0.02) {
        wire::Observation observation = sample(std::uint64_t(k));
        if (!offsets_s.isEmpty()) {
            const double stamped = arrival + offsets_s[k % offsets_s.size()];
            // Splits the time into whole seconds and nanoseconds. Doubles near 1.7e9 are about
            // 0.24 microseconds apart, so the largest fraction rounds to under 1e9 nanoseconds and
            // never needs a carry.
            const double seconds = std::floor(stamped);
            observation.timestamp = wire::Timestamp{
                std::uint64_t(seconds), std::uint32_t(std::lround((stamped - seconds) * 1e9))};
        }
        stats.add(observation, arrival);
    }
    const tools::monitor::SourceReport report = stats.report(arrival);
    const tools::monitor::SourceKey key{
        {0x7f000001, 55555}, false, {0x7f000001, 50583}, wire::Format::opentrackio, {}};

    const QString json = text(tools::monitor::report_json_line(2.0, key, report));
    QVERIFY2(json.contains(json_part), qPrintable(json));
    const QStringList lines = text(tools::monitor::table_block(key, report)).split('\n');
    // Compares the whole list of matching lines, so a second such line fails, and so does one
    // where none is expected.
    QCOMPARE(lines.filter("sampleTimestamp"),
             table_line.isEmpty() ? QStringList() : QStringList{table_line});
    if (!table_line.isEmpty()) {
        QCOMPARE(lines[2], table_line);  // right under the counts, where it is seen first
    }
}

// Runs the test without a GUI application. The .moc file is included after it because the class
// with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SourceStats)
#include "tst_source_stats.moc"
