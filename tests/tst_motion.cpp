// The camera model's parts: wave shapes, noise, held values, recorded paths and cameras.
#include <QTemporaryFile>
#include <QTest>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "engine/CameraModel.h"
#include "engine/Motion.h"
#include "engine/Path.h"

// Checks wave shapes, noise, camera models and recorded paths by feeding them known times and
// comparing the results with worked-out numbers. Where a test has a slot ending in _data, that
// slot lists rows of inputs and expected values, and the test fetches one row per run. Wave
// positions are tested first on their own, then through a CameraModel built from a MotionPlan,
// where a held value, a path column and a wave compete for a channel. Paths are read from CSV text
// held in memory or in temporary files. Many comparisons are bit for bit, so expected values must
// be exactly what the arithmetic gives.
Q_DECLARE_METATYPE(engine::WaveShape)
Q_DECLARE_METATYPE(engine::PathEnd)

namespace {

// Bit for bit, so that -0.0 differs from 0.0 and a last-digit rounding shows.
bool same_bits(double a, double b) {
    // Comparing the bits also makes a NaN equal to an identical NaN, which == on doubles would
    // not.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// 17 significant digits are enough to tell any two doubles apart, so a failure message shows even
// a last-digit difference.
QByteArray number_text(double value) { return QByteArray::number(value, 'g', 17); }

// Turns a test row's channel name into its index. A misspelt name ends the whole program through
// qFatal rather than failing one row, and since qFatal does not return, no value is needed after
// it.
std::size_t channel_at(const QByteArray& name) {
    if (const auto channel = core::channel_named(name.toStdString())) {
        return *channel;
    }
    qFatal("no channel %s", name.constData());
}

// Returns a reference into the variant it is given, so that variant must outlive the result.
// Callers keep the reader's result in a local variable or finish with the path inside the same
// expression. A refused path stops the run and prints the reader's message.
const engine::Path& path_of(const std::variant<engine::Path, std::string>& read) {
    if (const auto* error = std::get_if<std::string>(&read)) {
        qFatal("path refused: %s", error->c_str());
    }
    return std::get<engine::Path>(read);
}

// The reader's result is a temporary that lives to the end of this statement, long enough for
// make_shared to copy the path out of it into the shared object.
std::shared_ptr<const engine::Path> shared_path(std::string_view csv) {
    return std::make_shared<const engine::Path>(path_of(engine::read_path(csv)));
}

// The window's wave, as gui::DataSimulator writes it.
double window_wave(double seconds) { return 0.5 + 0.5 * std::sin(seconds); }

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name plus _data first to
// fill its table. A new test has to be declared here, or moc does not see it and it never runs.
class tst_Motion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void periodicShapes_data();
    void periodicShapes();
    void defaultSineIsTheWindowsWave_data();
    void defaultSineIsTheWindowsWave();
    void noiseIsFixedBySeed_data();
    void noiseIsFixedBySeed();
    void differentSeedsDiffer();
    void noiseStaysInRangeAndIsSmooth_data();
    void noiseStaysInRangeAndIsSmooth();
    void heldValuesAreExact_data();
    void heldValuesAreExact();
    void channelSourcePrecedence_data();
    void channelSourcePrecedence();
    void camerasAreToldApart_data();
    void camerasAreToldApart();
    void pathValues_data();
    void pathValues();
    void pathErrors_data();
    void pathErrors();
    void pathFile();
    void pathFileErrors();
    void millionRowPath();
};

// The rows cover the start, the quarters and one eighth of a period, then negative times, phases
// outside 0 to 1 and a time far from zero, so wrapping is checked in both directions. A phase of
// 2.25 must act as 0.25, and -0.25 as three quarters.
void tst_Motion::periodicShapes_data() {
    QTest::addColumn<engine::WaveShape>("shape");
    QTest::addColumn<double>("phase");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("position");
    // A period of 4 s puts the quarters on whole seconds.
    const struct {
        engine::WaveShape shape;
        const char* name;
        // Positions a quarter and an eighth of the way through the period. For the sine the eighth
        // is 0.5 + 0.5 * sin(45 degrees), about 0.854, where the triangle has 0.75 and the square
        // is still at 1.
        double quarter, eighth;  // the shapes differ between the quarters
    } shapes[] = {{engine::WaveShape::sine, "sine", 1.0, 0.5 + 0.5 * std::numbers::sqrt2 / 2},
                  {engine::WaveShape::triangle, "triangle", 1.0, 0.75},
                  {engine::WaveShape::square, "square", 1.0, 1.0}};
    for (const auto& s : shapes) {
        const bool square = s.shape == engine::WaveShape::square;
        // Gives back a pointer because a lambda's deduced return type would drop the reference
        // from newRow and try to copy the row. The joined name is a temporary, which is fine since
        // newRow copies it.
        const auto row = [&](const char* what) {
            return &QTest::newRow(QByteArray(s.name).append(", ").append(what).constData());
        };
        *row("start") << s.shape << 0.0 << 0.0 << (square ? 1.0 : 0.5);
        *row("eighth") << s.shape << 0.0 << 0.5 << s.eighth;
        *row("quarter") << s.shape << 0.0 << 1.0 << s.quarter;
        *row("half") << s.shape << 0.0 << 2.0 << (square ? 0.0 : 0.5);
        *row("three quarters") << s.shape << 0.0 << 3.0 << 0.0;
        *row("one period") << s.shape << 0.0 << 4.0 << (square ? 1.0 : 0.5);
        *row("negative quarter") << s.shape << 0.0 << -1.0 << 0.0;
        *row("negative three quarters") << s.shape << 0.0 << -3.0 << 1.0;
        *row("quarter phase at start") << s.shape << 0.25 << 0.0 << 1.0;
        *row("half phase at quarter") << s.shape << 0.5 << 1.0 << 0.0;
        *row("negative phase") << s.shape << -0.25 << 0.0 << 0.0;
        *row("phase beyond a period") << s.shape << 2.25 << 0.0 << 1.0;
        *row("a million periods on") << s.shape << 0.0 << 4e6 + 1.0 << 1.0;
    }
    // Between the quarters the triangle is straight, not the sine's curve.
    QTest::newRow("square, just before half") << engine::WaveShape::square << 0.0 << 1.999 << 1.0;
    // Half a second before zero is an eighth of a period back, halfway between 0.5 at the start
    // and 0 at the negative quarter, hence 0.25. The sine would be near 0.146 there.
    QTest::newRow("triangle, negative eighth")
        << engine::WaveShape::triangle << 0.0 << -0.5 << 0.25;
    QTest::newRow("triangle, five eighths") << engine::WaveShape::triangle << 0.0 << 2.5 << 0.25;
}

void tst_Motion::periodicShapes() {
    QFETCH(engine::WaveShape, shape);
    QFETCH(double, phase);
    QFETCH(double, seconds);
    QFETCH(double, position);
    // The period is fixed at 4 s, the value the table's times were chosen for, and the seed is 0.
    // A small tolerance is needed because pi, and so the sine's argument, is rounded.
    const double actual = engine::wave_position(engine::Wave{shape, 4.0, phase, 0}, seconds);
    QVERIFY2(std::fabs(actual - position) < 1e-9, number_text(actual));
}

// Large times matter most here: near 1e9 neighbouring doubles are about 1e-7 apart, so a rounding
// in the scaling of time would show in the sine. The last row takes the clock's present reading
// and so differs from run to run.
void tst_Motion::defaultSineIsTheWindowsWave_data() {
    QTest::addColumn<double>("seconds");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("one") << 1.0;
    QTest::newRow("negative") << -2.5;
    QTest::newRow("pi") << std::numbers::pi;
    QTest::newRow("an uptime of days") << 987654.321;
    QTest::newRow("an uptime of decades") << 1e9 + 0.1;
    QTest::newRow("now") << core::monotonic_seconds();
}

void tst_Motion::defaultSineIsTheWindowsWave() {
    QFETCH(double, seconds);
    const double window = window_wave(seconds);
    // A default Wave must give the very bits of 0.5 + 0.5 * sin(seconds), not merely a close
    // value.
    QVERIFY2(same_bits(engine::wave_position(engine::Wave{}, seconds), window),
             number_text(window));

    // One camera of the default plan sends what the window sends, limits either way round.
    engine::MotionPlan plan;
    // A position p maps to first limit + p * (second - first), so the limits need not be in rising
    // order. With p = 0.75, pan is -45 + 67.5 = 22.5 and tilt is 45 - 67.5 = -22.5.
    plan.moving[core::channel_index("pan")] = core::ChannelLimits{-45.0, 45.0};
    plan.moving[core::channel_index("tilt")] = core::ChannelLimits{45.0, -45.0};
    // The first argument is the time the wave runs on. Camera 0 of 1 adds no shift of its own, so
    // pan and tilt follow the plan's wave unchanged.
    const auto values = engine::CameraModel(plan, 0, 1).values_at(seconds, 0.0);
    QVERIFY(same_bits(values[core::channel_index("pan")], -45.0 + window * 90.0));
    QVERIFY(same_bits(values[core::channel_index("tilt")], 45.0 + window * -90.0));
}

void tst_Motion::noiseIsFixedBySeed_data() {
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("position");
    // At a knot the walk is that knot's draw. These are the walks users get for these seeds;
    // a change of the hash would give them other walks for the same seed, and fails here.
    // Worked out apart from the code, from splitmix64 as published: a draw is the top 53
    // bits of mix(mix(seed + gamma) + knot * gamma), mix being splitmix64's finaliser.
    QTest::newRow("seed 0, knot 0") << quint64(0) << 0.0 << 0.28176129772258496;
    // The value streamed must have exactly the column's type, hence the quint64 casts: a plain 0
    // would be an int, and Qt Test stops on the mismatch.
    QTest::newRow("seed 0, knot 1") << quint64(0) << 1.0 << 0.6524484863740322;
    QTest::newRow("seed 42, knot 7") << quint64(42) << 7.0 << 0.19535155971618223;
    // A knot before time zero has its own draw; in the formula above, its product wraps modulo
    // 2^64.
    QTest::newRow("seed 42, knot -3") << quint64(42) << -3.0 << 0.5877013231548598;
    // Adding gamma to the largest seed wraps round to gamma - 1, so this row covers overflow of
    // the seed as well as a distant knot.
    QTest::newRow("largest seed, knot 1000000")
        << std::numeric_limits<quint64>::max() << 1e6 << 0.008085456100654365;
}

// With a period of 4 s a knot's number equals its time in seconds, which lets the table give knots
// directly as times.
void tst_Motion::noiseIsFixedBySeed() {
    QFETCH(quint64, seed);
    QFETCH(double, seconds);
    QFETCH(double, position);
    const engine::Wave noise{engine::WaveShape::noise, 4.0, 0.0, seed};  // knots every second
    const double actual = engine::wave_position(noise, seconds);
    QVERIFY2(same_bits(actual, position), number_text(actual));
    // Between knots too: the walk is a function of the seed and the time alone.
    QVERIFY(same_bits(engine::wave_position(noise, seconds + 0.37),
                      engine::wave_position(noise, seconds + 0.37)));
}

// Compares the walks of every pair of seeds at 47 times and fails on a single equal value. The
// seeds include close neighbours and one with only the top bit set, where a weak hash would be
// likeliest to give related walks.
void tst_Motion::differentSeedsDiffer() {
    const std::vector<std::uint64_t> seeds{
        0, 1, 2, 3, 1000, std::uint64_t{1} << 63U, std::numeric_limits<std::uint64_t>::max()};
    for (std::size_t a = 0; a < seeds.size(); ++a) {
        for (std::size_t b = a + 1; b < seeds.size(); ++b) {
            // 0.75 is exact in binary, so t gathers no rounding error. Each fourth sample, such as
            // -3, 0 and 3, falls on a knot and the others lie between knots.
            for (double t = -5.25; t < 30.0; t += 0.75) {
                const double one = engine::wave_position(
                    engine::Wave{engine::WaveShape::noise, 4.0, 0.0, seeds[a]}, t);
                const double other = engine::wave_position(
                    engine::Wave{engine::WaveShape::noise, 4.0, 0.0, seeds[b]}, t);
                QVERIFY2(one != other, QByteArray::number(qulonglong(seeds[a])) + " and " +
                                           QByteArray::number(qulonglong(seeds[b])) + " at " +
                                           number_text(t));
            }
        }
    }
}

void tst_Motion::noiseStaysInRangeAndIsSmooth_data() {
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<double>("period");
    QTest::newRow("seed 0, default period") << quint64(0) << 2 * std::numbers::pi;
    QTest::newRow("seed 9, half a second") << quint64(9) << 0.5;
    QTest::newRow("largest seed, a minute") << std::numeric_limits<quint64>::max() << 60.0;
}

// Walks along the noise in small equal steps, keeping the last two values, and bounds each value,
// each first difference and each second difference. The first difference limits the slope and the
// second limits the bend, so a jump or a kink at a knot fails.
void tst_Motion::noiseStaysInRangeAndIsSmooth() {
    QFETCH(quint64, seed);
    QFETCH(double, period);
    const engine::Wave noise{engine::WaveShape::noise, period, 0.0, seed};
    // 100 steps per knot, from before zero to eighty knots on.
    const double step = period / 400;
    // The step measured in knots: knots are a quarter of a period apart, so this is 0.01 whatever
    // the period, and one set of limits serves all rows.
    const double knot_step = 4 * step / period;
    // The ease curve's steepest slope is 15/8 and its sharpest bend 10/sqrt(3) per knot, for
    // neighbouring draws a whole 1 apart. A straight-line join would bend far more at a knot.
    const double max_change = 15.0 / 8.0 * knot_step * (1 + 1e-9);
    // About 0.00058 for a step of 0.01 knot, including 1 percent to spare for rounding. Straight
    // lines through draws of 0, 1 and 0 would give a second difference of 0.02 at the middle knot.
    const double max_bend = 10.0 / std::sqrt(3.0) * knot_step * knot_step * 1.01;
    // The extremes start at the wrong ends of the range, so that the samples themselves set them.
    double lowest = 1.0;
    double highest = 0.0;
    // The second difference needs two earlier values, so the walk is sampled one step before the
    // start and at the start before the loop begins.
    double before = engine::wave_position(noise, -3 * period - step);
    double value = engine::wave_position(noise, -3 * period);
    for (int i = 1; i <= 9200; ++i) {
        // Computed afresh from i, as adding step 9200 times would let rounding build up. The range
        // runs from 12 knots before zero to 80 after it.
        const double t = -3 * period + i * step;
        const double after = engine::wave_position(noise, t);
        QVERIFY2(after >= 0.0 && after <= 1.0, number_text(t));
        QVERIFY2(std::fabs(after - value) <= max_change, number_text(t));
        // The change over this step minus the change over the step before it, which is zero on a
        // straight line.
        QVERIFY2(std::fabs(after - 2 * value + before) <= max_bend, number_text(t));
        lowest = std::min(lowest, after);
        highest = std::max(highest, after);
        // The old value has to move into before first, or it would be overwritten on the next
        // line.
        before = value;
        value = after;
    }
    // A constant walk would pass every check above, so the samples must also spread over more than
    // half the range.
    QVERIFY2(highest - lowest > 0.5, "the walk hardly moves");
}

// Values that a detour would damage: passed through a float, 1e-300 would become zero and the
// largest double infinity, and 0.1 + 0.2 would lose its last digits.
void tst_Motion::heldValuesAreExact_data() {
    QTest::addColumn<double>("value");
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("1e-300") << 1e-300;
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
    QTest::newRow("largest") << std::numeric_limits<double>::max();
    QTest::newRow("most negative") << std::numeric_limits<double>::lowest();
}

// Gives one channel all three sources at once and expects the held value from each camera at each
// time, so neither time nor camera number may touch it.
void tst_Motion::heldValuesAreExact() {
    QFETCH(double, value);
    engine::MotionPlan plan;
    plan.wave.shape = engine::WaveShape::noise;
    const std::size_t focdist = core::channel_index("focdist");
    plan.held[focdist] = value;
    plan.moving[focdist] = core::ChannelLimits{1.0, 10000.0};  // the held value wins over both
    // The path alone would give 5 at time 0 and 6 at 0.5, so a held value that lost to it would
    // show at once.
    plan.path = shared_path("time,focdist\n0,5\n1,7\n");
    for (std::size_t camera = 0; camera < 3; ++camera) {
        const engine::CameraModel model(plan, camera, 3);
        for (const double t : {0.0, 0.5, 1e6}) {
            QVERIFY2(same_bits(model.values_at(t, t)[focdist], value), number_text(t));
        }
    }
}

// The eight rows are all the combinations of the three switches. The order they fix is held value
// first, then the path's column, then the wave, then zero.
void tst_Motion::channelSourcePrecedence_data() {
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("path_column");
    QTest::addColumn<bool>("moving");
    QTest::addColumn<double>("value");
    // Held at 3, the path's column at 7, the wave between 10 and 10.
    QTest::newRow("nothing: zero") << false << false << false << 0.0;
    QTest::newRow("moving: the wave") << false << false << true << 10.0;
    QTest::newRow("path: the path") << false << true << false << 7.0;
    QTest::newRow("path over the wave") << false << true << true << 7.0;
    QTest::newRow("held") << true << false << false << 3.0;
    QTest::newRow("held over the wave") << true << false << true << 3.0;
    QTest::newRow("held over the path") << true << true << false << 3.0;
    QTest::newRow("held over the path and the wave") << true << true << true << 3.0;
}

// Builds a plan from the row's switches and looks at x, while y shows that the path is in use even
// when it has no x column.
void tst_Motion::channelSourcePrecedence() {
    QFETCH(bool, held);
    QFETCH(bool, path_column);
    QFETCH(bool, moving);
    QFETCH(double, value);
    const std::size_t x = core::channel_index("x");
    const std::size_t y = core::channel_index("y");
    engine::MotionPlan plan;
    // The path always has a y column, so the x column alone decides.
    plan.path = shared_path(path_column ? "time,x,y\n0,7,1\n" : "time,y\n0,1\n");
    if (held) {
        plan.held[x] = 3.0;
    }
    if (moving) {
        // Equal limits make the wave give 10 at any position, so the expected value does not
        // depend on the time.
        plan.moving[x] = core::ChannelLimits{10.0, 10.0};
    }
    // The path has a single row and is therefore constant, so the times passed here do not affect
    // the result.
    const auto values = engine::CameraModel(plan, 0, 1).values_at(12.0, 1.0);
    QVERIFY2(same_bits(values[x], value), number_text(values[x]));
    QCOMPARE(values[y], 1.0);
    // Channels with no source must be a positive zero, which the comparison of bits tells from
    // -0.0.
    for (const std::size_t untouched :
         {core::channel_index("z"), core::channel_index("aperture")}) {
        QVERIFY(same_bits(values[untouched], 0.0));
    }
}

void tst_Motion::camerasAreToldApart_data() {
    QTest::addColumn<engine::WaveShape>("shape");
    QTest::addColumn<int>("cameras");
    QTest::newRow("sine, four cameras") << engine::WaveShape::sine << 4;
    QTest::newRow("triangle, three cameras") << engine::WaveShape::triangle << 3;
    QTest::newRow("square, four cameras") << engine::WaveShape::square << 4;
    QTest::newRow("noise, eight cameras") << engine::WaveShape::noise << 8;
}

// Samples each camera over one period and checks it in two ways: bit for bit against a wave built
// by hand, and, except for noise, against camera 0 at a shifted time. Afterwards no two cameras
// may have the same samples.
void tst_Motion::camerasAreToldApart() {
    QFETCH(engine::WaveShape, shape);
    QFETCH(int, cameras);
    engine::MotionPlan plan;
    plan.wave = engine::Wave{shape, 4.8, 0.125, 77};
    // Limits of 0 and 1 make the pan equal to the wave's position, so the two can be compared
    // without scaling.
    plan.moving[core::channel_index("pan")] = core::ChannelLimits{0.0, 1.0};
    const auto count = std::size_t(cameras);
    std::vector<std::vector<double>> pans(count);
    for (std::size_t k = 0; k < count; ++k) {
        const engine::CameraModel model(plan, k, count);
        // Camera k's own wave, as CameraModel.h documents it: camera 0 follows the plan's.
        engine::Wave own = plan.wave;
        if (shape == engine::WaveShape::noise) {
            // Noise has no phase shift between cameras; each gets a seed of its own. The sum is
            // unsigned, so it wraps instead of overflowing.
            own.seed += k * 0x9e3779b97f4a7c15ULL;
        } else {
            // For four cameras the phases are 0.125, 0.375, 0.625 and 0.875, a quarter of a period
            // apart.
            own.phase += double(k) / double(count);
        }
        // Samples off the square's edges, whatever the cameras' phases.
        for (int j = 0; j < 48; ++j) {
            // 48 samples 0.1 s apart cover the 4.8 s period once. With this period and phase, the
            // edges for four cameras fall on multiples of 0.6 s, and the samples, offset by 0.03
            // s, stay clear of them.
            const double t = 1000.0 + (j + 0.3) * 0.1;
            const double pan = model.values_at(t, 0.0)[core::channel_index("pan")];
            pans[k].push_back(pan);
            QVERIFY(same_bits(pan, engine::wave_position(own, t)));
            if (shape != engine::WaveShape::noise) {
                // Camera k is camera 0 run k / K of a period ahead.
                const double shift = double(k) / double(count) * plan.wave.period;
                // For camera 1 of 4 the shift is 1.2 s. Adding it to t rounds differently from
                // adding a phase, so this check needs a tolerance where the one above is exact.
                const double camera_0 = engine::wave_position(plan.wave, t + shift);
                QVERIFY2(std::fabs(pan - camera_0) < 1e-9, number_text(t));
            }
        }
    }
    const double t = 1000.05;
    QVERIFY(
        same_bits(engine::CameraModel(plan, 0, count).values_at(t, 0.0)[core::channel_index("pan")],
                  engine::wave_position(plan.wave, t)));
    // Whole series are compared, not single samples, because two square waves a quarter period
    // apart still agree half of the time.
    for (std::size_t a = 0; a < count; ++a) {
        for (std::size_t b = a + 1; b < count; ++b) {
            QVERIFY2(pans[a] != pans[b], QByteArray::number(qulonglong(a)) + " and " +
                                             QByteArray::number(qulonglong(b)));
        }
    }
}

// Most expected values come from rows that interpolate without rounding, as the test compares
// bits. The ramp spans 2 to 8, so looping repeats it every 6 s.
void tst_Motion::pathValues_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<engine::PathEnd>("end");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QByteArray>("channel");
    QTest::addColumn<double>("value");
    const engine::PathEnd hold = engine::PathEnd::hold_last;
    const engine::PathEnd loop = engine::PathEnd::loop;
    // Neither 0.1 nor 0.7 is exact in binary, so interpolating at a row's time could alter the
    // last digit; the reader's own value is expected there.
    const QByteArray two_rows = "time,x\n1,0.1\n3,0.7\n";
    QTest::newRow("first row's time: its value exactly")
        << two_rows << hold << 1.0 << QByteArray("x") << 0.1;
    QTest::newRow("last row's time: its value exactly")
        << two_rows << hold << 3.0 << QByteArray("x") << 0.7;
    QTest::newRow("before the first row") << two_rows << hold << -50.0 << QByteArray("x") << 0.1;
    QTest::newRow("after the last row, held") << two_rows << hold << 1e9 << QByteArray("x") << 0.7;
    const QByteArray ramp = "time,x,pan\n2,0,40\n4,8,0\n8,0,-40\n";
    // 2.5 is a quarter of the way from 2 to 4, so x is 0 + 0.25 * 8 = 2. In the next stretch, 7 is
    // three quarters of the way from 4 to 8, and x is 8 - 6 = 2 again.
    QTest::newRow("between rows, a straight line") << ramp << hold << 2.5 << QByteArray("x") << 2.0;
    QTest::newRow("the next stretch") << ramp << hold << 7.0 << QByteArray("x") << 2.0;
    QTest::newRow("falling values") << ramp << hold << 5.0 << QByteArray("pan") << -10.0;
    QTest::newRow("a channel without a column is zero")
        << ramp << hold << 3.0 << QByteArray("tilt") << 0.0;
    // Looping starts only after the path's end. Wrapping backwards would turn time 1 into 7 and
    // give 2 instead of 0.
    QTest::newRow("loop: before the first row holds it")
        << ramp << loop << 1.0 << QByteArray("x") << 0.0;
    QTest::newRow("loop: inside the path as without")
        << ramp << loop << 2.5 << QByteArray("x") << 2.0;
    QTest::newRow("loop: the end is the start again")
        << ramp << loop << 8.0 << QByteArray("x") << 0.0;
    // 8.5 less one duration of 6 is 2.5, the same point as in the row above. In the next row, 6011
    // less 1001 durations is 5, where pan is -10.
    QTest::newRow("loop: one duration on") << ramp << loop << 8.5 << QByteArray("x") << 2.0;
    QTest::newRow("loop: a thousand durations on")
        << ramp << loop << 6011.0 << QByteArray("pan") << -10.0;
    QTest::newRow("one row is constant")
        << QByteArray("time,k1\n5,0.25\n") << hold << 0.0 << QByteArray("k1") << 0.25;
    // A single row has a duration of zero, and a remainder by zero would be NaN, so this case has
    // to be constant as well.
    QTest::newRow("one row looped is constant")
        << QByteArray("time,k1\n5,0.25\n") << loop << 99.0 << QByteArray("k1") << 0.25;
    // The time column need not come first: here focdist is 100 at time 0 and 300 at time 2, which
    // makes 200 at time 1.
    QTest::newRow("columns in any order, spaces, CRLF")
        << QByteArray("focdist , time\r\n 100,\t0 \r\n300 ,2\r\n") << hold << 1.0
        << QByteArray("focdist") << 200.0;
    QTest::newRow("blank lines anywhere") << QByteArray("\n\ntime,cy\n\n0,1\n \t\n2,3\n\n\n")
                                          << hold << 1.0 << QByteArray("cy") << 2.0;
    QTest::newRow("no line end after the last row")
        << QByteArray("time,cx\n0,1\n2,3") << hold << 2.0 << QByteArray("cx") << 3.0;
    QTest::newRow("exponents and negative times")
        << QByteArray("time,roll\n-1e1,-2.5e2\n1e1,2.5E2\n") << hold << 0.0 << QByteArray("roll")
        << 0.0;
    // Each channel has its own number, and the last column alone changes, from 13 to 33, so a
    // value taken from another column cannot pass for 23.
    QTest::newRow("every channel")
        << QByteArray(
               "time,x,y,z,pan,tilt,roll,k1,k2,cx,cy,foclen,focdist,aperture\n"
               "0,1,2,3,4,5,6,7,8,9,10,11,12,13\n"
               "1,1,2,3,4,5,6,7,8,9,10,11,12,33\n")
        << hold << 0.5 << QByteArray("aperture") << 23.0;
}

// The path is used while read is still in scope, as path_of only refers into it.
void tst_Motion::pathValues() {
    QFETCH(QByteArray, csv);
    QFETCH(engine::PathEnd, end);
    QFETCH(double, seconds);
    QFETCH(QByteArray, channel);
    QFETCH(double, value);
    const auto read = engine::read_path(csv.toStdString());
    const double actual = path_of(read).values_at(seconds, end)[channel_at(channel)];
    QVERIFY2(same_bits(actual, value), number_text(actual));
}

// The whole message is expected, including the line number, so any change of wording in the reader
// must be made here too. Lines are counted from 1 in the text as written, blank ones included.
void tst_Motion::pathErrors_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("error");
    const QByteArray empty = "line 1: empty, expected a header row such as time,x,pan";
    QTest::newRow("empty") << QByteArray() << empty;
    QTest::newRow("blank lines only") << QByteArray("\r\n  \n\t\n") << empty;
    QTest::newRow("numbers where the header belongs")
        << QByteArray("0,1\n1,2\n")
        << QByteArray(
               "line 1: no header row: expected column names such as time,x,pan, found \"0\"");
    QTest::newRow("unknown column")
        << QByteArray("time,x,zoom\n0,1,2\n")
        << QByteArray(
               "line 1: unknown column \"zoom\" (columns: time, x, y, z, pan, tilt, roll, k1, "
               "k2, cx, cy, foclen, focdist, aperture)");
    QTest::newRow("a column without a name")
        << QByteArray("time,,x\n")
        << QByteArray(
               "line 1: unknown column \"\" (columns: time, x, y, z, pan, "
               "tilt, roll, k1, k2, cx, cy, foclen, focdist, aperture)");
    QTest::newRow("column names are matched exactly")
        << QByteArray("time,Pan\n")
        << QByteArray(
               "line 1: unknown column \"Pan\" (columns: time, x, y, z, "
               "pan, tilt, roll, k1, k2, cx, cy, foclen, focdist, aperture)");
    // A name from the input is quoted in the message, and a raw escape character could act on a
    // terminal that prints it. It must appear as the four characters \x1b instead.
    QTest::newRow("control characters are escaped")
        << QByteArray("time,\x1b[2J\n")
        << QByteArray(
               "line 1: unknown column \"\\x1b[2J\" (columns: time, x, "
               "y, z, pan, tilt, roll, k1, k2, cx, cy, foclen, focdist, aperture)");
    QTest::newRow("a channel twice")
        << QByteArray("time,x,pan,x\n") << QByteArray("line 1: column x appears twice");
    QTest::newRow("time twice") << QByteArray("time,x,time\n")
                                << QByteArray("line 1: column time appears twice");
    QTest::newRow("no time column")
        << QByteArray("x,pan\n0,1\n") << QByteArray("line 1: no time column");
    QTest::newRow("no rows") << QByteArray("\n\ntime,x\n\n")
                             << QByteArray("line 3: no rows after the header");
    QTest::newRow("too few fields") << QByteArray("time,x,pan\n0,1,2\n1,2\n")
                                    << QByteArray("line 3: 2 fields, but the header has 3");
    QTest::newRow("too many fields")
        << QByteArray("time,x\n0,1,2\n") << QByteArray("line 2: 3 fields, but the header has 2");
    QTest::newRow("not a number")
        << QByteArray("time,x,pan\n0,0,0\n1,1,1\n\n2,2,2\n3,3,3\n4,4,abc\n5,5,5\n")
        << QByteArray("line 7: \"abc\" in column pan is not a number");
    QTest::newRow("a time that is not a number")
        << QByteArray("time,x\n0s,1\n")
        << QByteArray("line 2: \"0s\" in column time is not a number");
    QTest::newRow("an empty field")
        << QByteArray("time,x,y\n0,,1\n") << QByteArray("line 2: \"\" in column x is not a number");
    QTest::newRow("a space inside a number")
        << QByteArray("time,x\n0,1 5\n")
        << QByteArray("line 2: \"1 5\" in column x is not a number");
    QTest::newRow("a plus sign") << QByteArray("time,x\n0,+1\n")
                                 << QByteArray("line 2: \"+1\" in column x is not a number");
    QTest::newRow("hexadecimal") << QByteArray("time,x\n0,0x10\n")
                                 << QByteArray("line 2: \"0x10\" in column x is not a number");
    QTest::newRow("infinity") << QByteArray("time,x\n0,inf\n")
                              << QByteArray("line 2: \"inf\" in column x is not a number");
    QTest::newRow("nan") << QByteArray("time,x\n0,nan\n")
                         << QByteArray("line 2: \"nan\" in column x is not a number");
    // The largest double is about 1.8e308, so this number has no finite value and is refused like
    // other text that is not a number.
    QTest::newRow("beyond a double") << QByteArray("time,x\n0,1e999\n")
                                     << QByteArray("line 2: \"1e999\" in column x is not a number");
    QTest::newRow("a decimal comma splits the field")
        << QByteArray("time,x\n0,1,5\n") << QByteArray("line 2: 3 fields, but the header has 2");
    QTest::newRow("a time repeated") << QByteArray("time,x\n0,0\n1,1\n1,2\n")
                                     << QByteArray("line 4: time 1 is not after 1 on line 3");
    QTest::newRow("a time going back, across a blank line")
        << QByteArray("x,time\n0,0\n1,2.5\n\n2,1e0\n")
        << QByteArray("line 5: time 1e0 is not after 2.5 on line 3");
    // Times are compared as numbers but quoted as written: 5e-1 equals 0.5, and the message keeps
    // both spellings.
    QTest::newRow("the same time written differently")
        << QByteArray("time,x\n0.5,0\n5e-1,1\n")
        << QByteArray("line 3: time 5e-1 is not after 0.5 on line 2");
    // Found by fuzz_path_reader: the duration was infinite and the values between the rows NaN.
    QTest::newRow("times spanning more than a double holds")
        << QByteArray("time,x\n-1e308,0\n\n0,1\n1e308,2\n")
        << QByteArray(
               "line 5: time 1e308 is too far after -1e308 on line 2: a path spans at most "
               "1.7976931348623157e308 seconds");
}

void tst_Motion::pathErrors() {
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, error);
    const auto read = engine::read_path(csv.toStdString());
    // This check comes first because a failed QVERIFY leaves the test, whereas std::get on a path
    // would throw.
    QVERIFY(std::holds_alternative<std::string>(read));
    QCOMPARE(QByteArray::fromStdString(std::get<std::string>(read)), error);
}

void tst_Motion::pathFile() {
    QTemporaryFile file;
    // Opening is what creates the file and gives it a name. Closing it after the write flushes the
    // text so that the reader, which opens the file by name, sees it; the file itself stays until
    // the object is destroyed.
    QVERIFY(file.open());
    file.write("time,tilt\r\n0,-10\r\n4,10\r\n");
    file.close();
    const auto read = engine::read_path_file(file.fileName().toStdString());
    const engine::Path& path = path_of(read);
    QCOMPARE(path.row_count(), std::size_t(2));
    QVERIFY(path.has_channel(core::channel_index("tilt")));
    QVERIFY(!path.has_channel(core::channel_index("pan")));
    // Time 1 is a quarter of the way from 0 to 4, so tilt is -10 + 0.25 * 20 = -5.
    QCOMPARE(path.values_at(1.0, engine::PathEnd::hold_last)[core::channel_index("tilt")], -5.0);
}

void tst_Motion::pathFileErrors() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const std::string folder = directory.path().toStdString();
    // Gives the reader's message, or the word read if a path came back, so that an unexpected
    // success fails the comparison with a plain text.
    const auto error_of = [](const std::string& file_path) {
        const auto read = engine::read_path_file(file_path);
        return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : "read";
    };
    QCOMPARE(error_of(folder + "/missing.csv"),
             '"' + folder + "/missing.csv\": cannot be read: No such file or directory");
    // The words after the colon are the system's own for a missing file and for a directory, so
    // these two checks depend on the platform's wording.
    QCOMPARE(error_of(folder), '"' + folder + "\": cannot be read: Is a directory");
    QFile bad(directory.filePath("bad.csv"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("time,x\n0,1\n0,2\n");
    bad.close();
    // Errors in the contents carry the quoted file name in front, followed by the same text that
    // read_path gives for a string.
    QCOMPARE(error_of(folder + "/bad.csv"),
             '"' + folder + "/bad.csv\": line 3: time 0 is not after 0 on line 2");
}

// Reads a large path and samples it at and between rows. As each value is a simple function of the
// row number, the expected results need no second table.
void tst_Motion::millionRowPath() {
    // Row i: time i/64 (exact in binary), x = i, pan = -2i; a text of about 25 MB.
    constexpr int rows = 1'000'000;
    std::string csv = "time,x,pan\n";
    csv.reserve(std::size_t(rows) * 28);
    // to_chars writes the shortest text that reads back as the same double, and the longest here,
    // 15624.984375, has 12 characters. Some values come out with an exponent, such as 1e+05 for
    // 100000.
    char buffer[32];
    for (int i = 0; i < rows; ++i) {
        for (const double value : {i / 64.0, double(i), -2.0 * i}) {
            // to_chars adds no terminating zero, so the end pointer marks how much of the buffer
            // to append.
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
            csv.append(buffer, end);
            csv += ',';
        }
        // Each value is followed by a comma, and the one after the last value becomes the line
        // end.
        csv.back() = '\n';
    }
    const auto read = engine::read_path(csv);
    const engine::Path& path = path_of(read);
    QCOMPARE(path.row_count(), std::size_t(rows));
    QCOMPARE(path.duration(), (rows - 1) / 64.0);
    const std::size_t x = core::channel_index("x");
    const std::size_t pan = core::channel_index("pan");
    // Steps of 997 give about a thousand samples spread over the path. Stopping before the last
    // row leaves a following row to interpolate towards.
    for (int i = 0; i < rows - 1; i += 997) {
        const auto at_row = path.values_at(i / 64.0, engine::PathEnd::hold_last);
        QCOMPARE(at_row[x], double(i));
        QCOMPARE(at_row[pan], -2.0 * i);
        const auto between = path.values_at((i + 0.25) / 64.0, engine::PathEnd::hold_last);
        QCOMPARE(between[x], i + 0.25);
        QCOMPARE(between[pan], -2.0 * (i + 0.25));
    }
    QCOMPARE(path.values_at(1e9, engine::PathEnd::hold_last)[x], double(rows - 1));
    // The first row is at time 0, so the duration is also the last row's time. Going 3/64 s past
    // it wraps round to 3/64, which is row 3.
    QCOMPARE(path.values_at(path.duration() + 3 / 64.0, engine::PathEnd::loop)[x], 3.0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_Motion)
#include "tst_motion.moc"
