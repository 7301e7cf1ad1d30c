// The tracker's own value faults, on the class alone and seeded: their statistics over many
// samples, the values that lost tracking, relocalisation and delays give, the options' bounds,
// and what OpenTrackIO says of them.
#include <QTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/CameraModel.h"
#include "engine/ValueFaults.h"
#include "wire/opentrackio/Sample.h"

namespace {

constexpr double interval_50 = 1.0 / 50.0;
// 59.94 samples per second, about 16.683 ms apart. Unlike 1/50 s it is no round number of
// milliseconds, which a clock kept in whole units would show.
constexpr double interval_5994 = 1001.0 / 60000.0;
constexpr double start_s = 1000.0;  // the clock at sample 0

// Stricter than ==: it tells 0.0 from -0.0 and takes a NaN as equal to the same NaN. The tests use
// it where a value must have passed through untouched, not merely come close.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A name that no channel has ends the whole program, so a misspelt row cannot pass unnoticed.
// qFatal does not return, which is why nothing follows it.
std::size_t channel_at(const QString& name) {
    if (const auto channel = core::channel_named(name.toStdString())) {
        return *channel;
    }
    qFatal("no channel %s", qPrintable(name));
}

// Whatever is not of the lens kind, that is positions and angles alike. The tests split the
// channels by this, as spikes, lost tracking and relocalisation must leave the lens alone.
bool is_pose(std::size_t channel) {
    return core::channels[channel].kind != core::ChannelKind::lens;
}

// Every channel moving between its default limits, so that no ideal value is the same twice.
engine::CameraModel moving_model() {
    engine::MotionPlan plan;
    for (std::size_t c = 0; c < core::channel_count; ++c) {
        plan.moving[c] = core::default_limits(c);
    }
    return engine::CameraModel(plan, 0, 1);
}

// Returns a reference into the engine's own table, so the tests parse options with the same limits
// as the tools. The name is compared by its length and need not end in a null character.
const engine::ValueFaultKind& kind_named(const QString& name) {
    for (const engine::ValueFaultKind& kind : engine::value_fault_kinds) {
        if (QString::fromUtf8(kind.name.data(), int(kind.name.size())) == name) {
            return kind;
        }
    }
    qFatal("no value fault %s", qPrintable(name));
}

// The settings that `option` and `value` give, the test failing if they are refused.
engine::ValueFaultSettings settings_of(
    std::initializer_list<std::pair<const char*, const char*>> options) {
    // The options are applied one after another to the same settings, so several faults can be
    // combined. A refusal ends the program, since the rows that come through here are meant to be
    // valid; refusals are tested in optionValues.
    engine::ValueFaultSettings settings;
    for (const auto& [option, value] : options) {
        if (auto refused = engine::set_value_fault(settings, kind_named(option), value)) {
            qFatal("--%s %s refused: %s", option, value, refused->c_str());
        }
    }
    return settings;
}

// `samples` samples of one camera through `faults`, each handed to `look` with its number.
void run(engine::ValueFaults& faults, const engine::ChannelSource& model, double interval_s,
         std::size_t samples,
         const std::function<void(std::size_t, const engine::FaultedSample&)>& look) {
    for (std::size_t n = 0; n < samples; ++n) {
        // The time is the sample's number times the interval, not a running sum, so rounding
        // errors do not build up. delaysReadTheModelEarlier repeats this very expression and
        // compares bit for bit, so the two must change together.
        const double stream_s = double(n) * interval_s;
        // One call per sample, in order: walks, lost intervals and relocalisations carry over from
        // one sample to the next inside `faults`. The clock starts at 1000 s and the stream at 0,
        // so a mix-up of the two would show in the values.
        look(n, faults.next(model, start_s + stream_s, stream_s));
    }
}

}  // namespace

// The tests of the faults drive engine::ValueFaults through run() and compare, sample by sample,
// the values sent with the ideal ones and with what the fault says it did in `action` and
// `tracker`. Seeds are fixed, so a statistical bound that holds once holds on every run; a change
// to the draws can move the measured figures. The last two tests cover the parsing of the options
// and the OpenTrackIO fields.
class tst_ValueFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noiseHasTheSigmaAsked_data();
    void noiseHasTheSigmaAsked();
    void walkVarianceGrowsLinearly_data();
    void walkVarianceGrowsLinearly();
    void quantizePutsEveryValueOnTheGrid_data();
    void quantizePutsEveryValueOnTheGrid();
    void spikesShareAndSize_data();
    void spikesShareAndSize();
    void lostTrackingShareAndValues_data();
    void lostTrackingShareAndValues();
    void relocalisationBoundedAndPersistent_data();
    void relocalisationBoundedAndPersistent();
    void delaysReadTheModelEarlier_data();
    void delaysReadTheModelEarlier();
    void drawsRepeatPerCameraAndApart();
    void aNewIntervalIsAsIfMadeWithIt();
    void optionValues_data();
    void optionValues();
    void opentrackioSaysStatusAndOffsets_data();
    void opentrackioSaysStatusAndOffsets();
};

void tst_ValueFaults::noiseHasTheSigmaAsked_data() {
    QTest::addColumn<QString>("noise");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("sigma");
    QTest::addColumn<QString>("quiet");  // a channel the noise leaves alone
    QTest::newRow("angle kind, pan") << "angle=0.01"
                                     << "pan" << 0.01 << "x";
    QTest::newRow("angle kind, roll") << "angle=0.01"
                                      << "roll" << 0.01 << "k1";
    QTest::newRow("one channel, x") << "x=0.001"
                                    << "x" << 0.001 << "y";
    QTest::newRow("lens channel, focdist") << "focdist=5"
                                           << "focdist" << 5.0 << "foclen";
    // The kind comes later in the list and still must not overwrite the channel's own sigma: pan
    // keeps 0.02, while the other angles would get 0.01.
    QTest::newRow("channel over its kind") << "pan=0.02,angle=0.01"
                                           << "pan" << 0.02 << "z";
    QTest::newRow("kind after the channel") << "tilt=0.5,angle=0.01"
                                            << "tilt" << 0.5 << "cx";
}

// Over 100,000 samples the noise's standard deviation is the sigma asked to 2%, its mean 0.
void tst_ValueFaults::noiseHasTheSigmaAsked() {
    QFETCH(QString, noise);
    QFETCH(QString, channel);
    QFETCH(double, sigma);
    QFETCH(QString, quiet);
    const std::string value = noise.toStdString();
    engine::ValueFaults faults(settings_of({{"noise", value.c_str()}}), 11, interval_50);
    const engine::CameraModel model = moving_model();
    const std::size_t c = channel_at(channel);
    const std::size_t q = channel_at(quiet);
    // For independent normal draws the measured sigma strays by about 0.2% at this count and the
    // mean by about 0.3% of sigma, so the 2% allowed below leaves ample room. Far fewer samples
    // would need wider bounds.
    constexpr std::size_t samples = 100'000;
    double sum = 0.0;
    double squares = 0.0;
    bool quiet_exact = true;
    bool all_said = true;
    run(faults, model, interval_50, samples, [&](std::size_t, const engine::FaultedSample& s) {
        const double error = s.sent[c] - s.ideal[c];
        sum += error;
        squares += error * error;
        // Noise on one channel must not so much as round another, so the quiet channel is compared
        // by its bits.
        quiet_exact = quiet_exact && same_bits(s.sent[q], s.ideal[q]);
        all_said = all_said && s.action.noise;
    });
    QVERIFY(all_said);
    const double mean = sum / samples;
    // The variance is the mean of the squares less the square of the mean, so both sums can be
    // kept as the samples go by without storing them.
    const double measured = std::sqrt(squares / samples - mean * mean);
    QVERIFY2(std::abs(measured / sigma - 1.0) < 0.02,
             qPrintable(QString("sigma %1, measured %2").arg(sigma).arg(measured)));
    QVERIFY2(std::abs(mean) < 0.02 * sigma, qPrintable(QString::number(mean)));
    QVERIFY(quiet_exact);
}

void tst_ValueFaults::walkVarianceGrowsLinearly_data() {
    QTest::addColumn<QString>("walk");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("interval");
    QTest::newRow("pan at 50/s") << "pan=0.1"
                                 << "pan" << 0.1 << interval_50;
    QTest::newRow("x at 59.94/s") << "position=0.5"
                                  << "x" << 0.5 << interval_5994;
}

// Across 20,000 cameras' walks of 100 samples (2 million samples), the variance at ten times
// t is RATE^2 t to 5%: exact on the sample clock, from 0 at sample 0.
void tst_ValueFaults::walkVarianceGrowsLinearly() {
    QFETCH(QString, walk);
    QFETCH(QString, channel);
    QFETCH(double, rate);
    QFETCH(double, interval);
    const std::string value = walk.toStdString();
    const engine::ValueFaultSettings settings = settings_of({{"walk", value.c_str()}});
    const engine::CameraModel model = moving_model();
    const std::size_t c = channel_at(channel);
    // The variance of this many independent walks is known to about 1%, a fifth of what is
    // allowed. More samples within one walk would not help, as its later offsets contain the
    // earlier ones.
    constexpr std::size_t walks = 20'000;
    constexpr std::size_t points = 10;
    constexpr std::size_t spacing = 10;  // samples between points
    std::array<double, points> sum{};
    std::array<double, points> squares{};
    bool starts_at_zero = true;
    for (std::size_t camera = 0; camera < walks; ++camera) {
        // New faults for every camera, with a seed made from the camera's number: each walk starts
        // again at zero and takes its own steps.
        engine::ValueFaults faults(settings, engine::value_fault_seed(3, camera), interval);
        // One sample more than 100, because sample 0 is the start and the last point is sample 100
        // itself.
        run(faults, model, interval, points * spacing + 1,
            [&](std::size_t n, const engine::FaultedSample& s) {
                const double offset = s.sent[c] - s.ideal[c];
                if (n == 0) {
                    starts_at_zero = starts_at_zero && offset == 0.0;
                } else if (n % spacing == 0) {
                    // Sample 10 goes to place 0 and sample 100 to place 9; the samples between the
                    // points are skipped.
                    sum[n / spacing - 1] += offset;
                    squares[n / spacing - 1] += offset * offset;
                }
            });
    }
    QVERIFY(starts_at_zero);
    for (std::size_t k = 0; k < points; ++k) {
        // At 50 samples per second the points lie at 0.2 s, 0.4 s and so on to 2 s. For a rate of
        // 0.1 the variance expected at the last is 0.01 * 2 = 0.02.
        const double t = double((k + 1) * spacing) * interval;
        const double mean = sum[k] / walks;
        const double variance = squares[k] / walks - mean * mean;
        QVERIFY2(std::abs(variance / (rate * rate * t) - 1.0) < 0.05,
                 qPrintable(QString("at %1 s: variance %2, RATE^2 t %3")
                                .arg(t)
                                .arg(variance)
                                .arg(rate * rate * t)));
    }
}

void tst_ValueFaults::quantizePutsEveryValueOnTheGrid_data() {
    QTest::addColumn<QString>("quantize");
    QTest::addColumn<QString>("noise");  // empty: none
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("step");
    QTest::newRow("x to the millimetre") << "x=0.001"
                                         << ""
                                         << "x" << 0.001;
    // With noise as well, the values sent must still lie on the grid, which holds only if rounding
    // comes after the noise.
    QTest::newRow("angles to a tenth, noisy") << "angle=0.1"
                                              << "angle=0.05"
                                              << "tilt" << 0.1;
    QTest::newRow("focdist whole, noisy") << "focdist=1"
                                          << "lens=2"
                                          << "focdist" << 1.0;
    QTest::newRow("k1 on a coarse grid") << "k1=0.003"
                                         << ""
                                         << "k1" << 0.003;
}

// Every value sent is a whole multiple of the step; without other faults, the nearest one.
void tst_ValueFaults::quantizePutsEveryValueOnTheGrid() {
    QFETCH(QString, quantize);
    QFETCH(QString, noise);
    QFETCH(QString, channel);
    QFETCH(double, step);
    const std::string grid = quantize.toStdString();
    const std::string sigma = noise.toStdString();
    const engine::ValueFaultSettings settings =
        noise.isEmpty() ? settings_of({{"quantize", grid.c_str()}})
                        : settings_of({{"quantize", grid.c_str()}, {"noise", sigma.c_str()}});
    engine::ValueFaults faults(settings, 5, interval_50);
    const engine::CameraModel model = moving_model();
    const std::size_t c = channel_at(channel);
    std::size_t off_grid = 0;
    std::size_t not_nearest = 0;
    bool all_said = true;
    run(faults, model, interval_50, 100'000, [&](std::size_t, const engine::FaultedSample& s) {
        const double v = s.sent[c];
        // The bits must be those of a whole number times the step. With a step of 0.1 the third
        // grid value is 3 * 0.1 = 0.30000000000000004; the literal 0.3 would count as off the
        // grid.
        off_grid += same_bits(v, std::round(v / step) * step) ? 0 : 1;
        if (noise.isEmpty()) {
            // The nearest grid value is at most half a step away, with a little slack for
            // rounding. Noise moves the value before it is rounded, so this holds only in the rows
            // without it.
            not_nearest += std::abs(v - s.ideal[c]) <= step / 2 * (1 + 1e-9) ? 0 : 1;
        }
        all_said = all_said && s.action.quantized;
    });
    QVERIFY(all_said);
    QCOMPARE(off_grid, std::size_t{0});
    QCOMPARE(not_nearest, std::size_t{0});
}

void tst_ValueFaults::spikesShareAndSize_data() {
    QTest::addColumn<QString>("spike");
    QTest::addColumn<double>("share");  // of samples
    QTest::addColumn<double>("size");
    QTest::newRow("2% of half a unit") << "2%,0.5" << 0.02 << 0.5;
    // The share has no percent sign here and still means percent: 0.5 is 0.005 of the samples.
    QTest::newRow("0.5% of 2 units") << "0.5,2" << 0.005 << 2.0;
}

// The share of outliers is the one asked to 10% over 200,000 samples; each moves every pose
// channel by at most SIZE, the largest near SIZE; every other sample and the lens are exact.
void tst_ValueFaults::spikesShareAndSize() {
    QFETCH(QString, spike);
    QFETCH(double, share);
    QFETCH(double, size);
    const std::string value = spike.toStdString();
    engine::ValueFaults faults(settings_of({{"spike", value.c_str()}}), 17, interval_50);
    const engine::CameraModel model = moving_model();
    // At a share of 0.5% about 1000 spikes are expected, give or take some 3%, so a bound of 10%
    // is fair; with a tenth of the samples it would not be.
    constexpr std::size_t samples = 200'000;
    std::size_t spikes = 0;
    double largest = 0.0;
    bool within = true;
    bool others_exact = true;
    run(faults, model, interval_50, samples, [&](std::size_t, const engine::FaultedSample& s) {
        spikes += s.action.spike ? 1 : 0;
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            const double deviation = std::abs(s.sent[c] - s.ideal[c]);
            // Only the pose of a spiked sample may deviate. The other branch takes both the lens
            // of that sample and every channel of the samples without a spike, and asks for the
            // same bits.
            if (s.action.spike && is_pose(c)) {
                within = within && deviation <= size * (1 + 1e-9);
                largest = std::max(largest, deviation);
            } else {
                others_exact = others_exact && same_bits(s.sent[c], s.ideal[c]);
            }
        }
    });
    const double measured = double(spikes) / samples;
    QVERIFY2(std::abs(measured / share - 1.0) < 0.1, qPrintable(QString::number(measured)));
    QVERIFY(within);
    // The upper bound alone would also pass with spikes far too small, so the largest must come
    // close to the size asked.
    QVERIFY2(largest > 0.98 * size, qPrintable(QString::number(largest)));
    QVERIFY(others_exact);
}

void tst_ValueFaults::lostTrackingShareAndValues_data() {
    QTest::addColumn<QString>("lost");
    QTest::addColumn<bool>("zero");
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("length");  // samples of one interval, at 50 per second
    // 0.2 s at 50 samples per second is 10 samples; the rows below give 50 for 1 s and 25 for 500
    // ms.
    QTest::newRow("5% in 0.2 s, held") << "5%,0.2" << false << 0.05 << 10;
    QTest::newRow("20% in 1 s, zero") << "20,1s" << true << 0.20 << 50;
    QTest::newRow("1% in 500 ms, zero") << "1,500ms" << true << 0.01 << 25;
}

// Over a million samples (the intervals are few beside the samples) the share lost is the one
// asked to 8%; every run of lost samples is whole intervals; the pose holds the last tracked
// pose or is zero; the lens goes on; the tracker says it.
void tst_ValueFaults::lostTrackingShareAndValues() {
    QFETCH(QString, lost);
    QFETCH(bool, zero);
    QFETCH(double, share);
    QFETCH(int, length);
    const std::string value = lost.toStdString();
    engine::ValueFaultSettings settings = settings_of({{"lost-tracking", value.c_str()}});
    // What a lost pose is sent as is a setting apart from how often tracking is lost, so it is set
    // here directly and not through the option's text.
    settings.lost_values = zero ? engine::LostValues::zero : engine::LostValues::hold;
    engine::ValueFaults faults(settings, 23, interval_50);
    const engine::CameraModel model = moving_model();
    // The count that matters is that of the intervals: 1% of a million samples in stretches of 25
    // is only about 400 of them, which is why the share is allowed 8%.
    constexpr std::size_t samples = 1'000'000;
    std::size_t lost_samples = 0;
    std::size_t run_length = 0;
    std::size_t runs_not_whole = 0;
    // The pose as last sent while tracked. It starts at zero, so if tracking were lost from sample
    // 0 on, a held pose would be expected to be zero.
    std::array<double, core::channel_count> tracked{};
    bool pose_right = true;
    bool lens_exact = true;
    bool status_said = true;
    run(faults, model, interval_50, samples, [&](std::size_t, const engine::FaultedSample& s) {
        // The tracker must report a status on every sample, the tracked ones too, and its word
        // must match what the fault did.
        status_said = status_said && s.tracker.reports_status && s.tracker.lost == s.action.lost;
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            if (!is_pose(c)) {
                lens_exact = lens_exact && same_bits(s.sent[c], s.ideal[c]);
            } else if (s.action.lost) {
                pose_right = pose_right && same_bits(s.sent[c], zero ? 0.0 : tracked[c]);
            } else {
                pose_right = pose_right && same_bits(s.sent[c], s.ideal[c]);
            }
        }
        if (s.action.lost) {
            ++lost_samples;
            ++run_length;
        } else {
            // Intervals can follow each other without a gap, so a run may be a multiple of the
            // length: 20 samples are two intervals of 10. A tracked sample after another tracked
            // one has a run of 0, which passes. A run still open when the samples end is not
            // judged.
            runs_not_whole += run_length % std::size_t(length) == 0 ? 0 : 1;
            run_length = 0;
            // Updated only on tracked samples, and after the comparison above, so it stays
            // unchanged through a whole lost run.
            tracked = s.sent;
        }
    });
    const double measured = double(lost_samples) / samples;
    QVERIFY2(std::abs(measured / share - 1.0) < 0.08, qPrintable(QString::number(measured)));
    QCOMPARE(runs_not_whole, std::size_t{0});
    QVERIFY(pose_right);
    QVERIFY(lens_exact);
    QVERIFY(status_said);
}

void tst_ValueFaults::relocalisationBoundedAndPersistent_data() {
    QTest::addColumn<QString>("relocalise");
    QTest::addColumn<double>("share");
    QTest::addColumn<double>("jump");
    QTest::newRow("0.2% by 0.3") << "0.2%,0.3" << 0.002 << 0.3;
    QTest::newRow("1% by 5") << "1,5" << 0.01 << 5.0;
}

// The pose is never further than JUMP off the truth; its error changes only at a
// relocalisation and stays till the next; relocalisations come at the share asked (to 25%
// over 100,000 samples); the lens is untouched.
void tst_ValueFaults::relocalisationBoundedAndPersistent() {
    QFETCH(QString, relocalise);
    QFETCH(double, share);
    QFETCH(double, jump);
    const std::string value = relocalise.toStdString();
    engine::ValueFaults faults(settings_of({{"relocalise", value.c_str()}}), 29, interval_50);
    const engine::CameraModel model = moving_model();
    // A share of 0.2% gives about 200 relocalisations, whose number varies by some 7%; hence the
    // wide bound of 25%.
    constexpr std::size_t samples = 100'000;
    std::size_t relocalisations = 0;
    // All zero at first, so until the first relocalisation the pose must be the ideal one, but for
    // rounding.
    std::array<double, core::channel_count> previous{};
    double largest = 0.0;
    bool bounded = true;
    bool persistent = true;
    bool lens_exact = true;
    run(faults, model, interval_50, samples, [&](std::size_t, const engine::FaultedSample& s) {
        relocalisations += s.action.relocalised ? 1 : 0;
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            const double error = s.sent[c] - s.ideal[c];
            if (!is_pose(c)) {
                lens_exact = lens_exact && same_bits(s.sent[c], s.ideal[c]);
                continue;
            }
            // The bound is on the whole offset, not on each change of it. If jumps were added up,
            // two of 0.2 would already be 0.4 and break a limit of 0.3.
            bounded = bounded && std::abs(error) <= jump * (1 + 1e-9);
            largest = std::max(largest, std::abs(error));
            // The same offset, added to another ideal value, differs in the last bits only.
            if (!s.action.relocalised) {
                persistent = persistent && std::abs(error - previous[c]) < 1e-9 * (1 + jump);
            }
            // Kept on relocalised samples too, so that the next sample is held to the new offset.
            previous[c] = error;
        }
    });
    const double measured = double(relocalisations) / samples;
    QVERIFY2(std::abs(measured / share - 1.0) < 0.25, qPrintable(QString::number(measured)));
    QVERIFY(bounded);
    QVERIFY(persistent);
    QVERIFY2(largest > 0.9 * jump, qPrintable(QString::number(largest)));
    QVERIFY(lens_exact);
}

void tst_ValueFaults::delaysReadTheModelEarlier_data() {
    QTest::addColumn<double>("lens_frames");
    QTest::addColumn<double>("pose_frames");
    QTest::newRow("lens 1.5 frames") << 1.5 << 0.0;
    QTest::newRow("pose 2 frames") << 0.0 << 2.0;
    QTest::newRow("lens a quarter, pose 3 frames") << 0.25 << 3.0;
}

// A late channel is the model's value at the sample's time less the delay, bit for bit, and a
// whole number of frames late is the ideal of that many samples before; the ideal is the
// model's now; the tracker gives the delays in seconds.
void tst_ValueFaults::delaysReadTheModelEarlier() {
    QFETCH(double, lens_frames);
    QFETCH(double, pose_frames);
    engine::ValueFaultSettings settings;
    settings.lens_delay_frames = lens_frames;
    settings.pose_delay_frames = pose_frames;
    engine::ValueFaults faults(settings, 31, interval_5994);
    const engine::CameraModel model = moving_model();
    std::vector<std::array<double, core::channel_count>> ideals;
    bool exact = true;
    bool whole_frames_match = true;
    bool offsets_said = true;
    run(faults, model, interval_5994, 10'000, [&](std::size_t n, const engine::FaultedSample& s) {
        const double stream_s = double(n) * interval_5994;
        const double clock_s = start_s + stream_s;
        exact = exact && s.ideal == model.values_at(clock_s, stream_s);
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            // The pose and the lens are delayed separately: in the last row the lens is a quarter
            // of a frame late and the pose three whole frames.
            const double frames = is_pose(c) ? pose_frames : lens_frames;
            const double delay = frames * interval_5994;
            exact = exact &&
                    same_bits(s.sent[c], model.values_at(clock_s - delay, stream_s - delay)[c]);
            // Cutting off the fraction finds the whole delays: 1.5 becomes 1, is not equal to it
            // and is skipped, as is a delay of 0. The test of `n` keeps the index from going below
            // the first sample.
            const auto whole = std::size_t(frames);
            if (whole > 0 && frames == double(whole) && n >= whole) {
                // Compared with a tolerance because the time is reached by another route: n
                // intervals less two differs from n - 2 intervals in the last bits.
                whole_frames_match =
                    whole_frames_match && std::abs(s.sent[c] - ideals[n - whole][c]) <= 1e-9;
            }
        }
        offsets_said = offsets_said && s.tracker.pose_offset_s == pose_frames * interval_5994 &&
                       s.tracker.lens_offset_s == lens_frames * interval_5994;
        // Added after the comparison, which looks back at least one sample, so the entry it needs
        // is already there.
        ideals.push_back(s.ideal);
    });
    QVERIFY(exact);
    QVERIFY(offsets_said);
    QVERIFY(whole_frames_match);
}

// The same seed gives the same values; another camera's seed others; one fault's draws stay
// as they were when another fault is added.
void tst_ValueFaults::drawsRepeatPerCameraAndApart() {
    const engine::CameraModel model = moving_model();
    const engine::ValueFaultSettings noise = settings_of({{"noise", "angle=0.1"}});
    // The added faults are chosen so that the noise on tilt stays visible: half the samples get a
    // spike, but of at most 0.0001 against a sigma of 0.1, and the grid applies to the lens only.
    const engine::ValueFaultSettings noise_and_spikes =
        settings_of({{"noise", "angle=0.1"}, {"spike", "50,0.0001"}, {"quantize", "lens=0.5"}});
    // Each call makes its own faults from the seed and returns what they add to tilt over 1000
    // samples, so two calls share no state and can be compared directly.
    const auto sent = [&](const engine::ValueFaultSettings& settings, std::uint64_t seed) {
        engine::ValueFaults faults(settings, seed, interval_50);
        std::vector<double> pans;
        run(faults, model, interval_50, 1000, [&](std::size_t, const engine::FaultedSample& s) {
            pans.push_back(s.sent[core::channel_index("tilt")] -
                           s.ideal[core::channel_index("tilt")]);
        });
        return pans;
    };
    const std::uint64_t camera_0 = engine::value_fault_seed(7, 0);
    const std::uint64_t camera_1 = engine::value_fault_seed(7, 1);
    QVERIFY(camera_0 != camera_1);
    QCOMPARE(sent(noise, camera_0), sent(noise, camera_0));
    QVERIFY(sent(noise, camera_0) != sent(noise, camera_1));
    const std::vector<double> alone = sent(noise, camera_0);
    const std::vector<double> beside = sent(noise_and_spikes, camera_0);
    std::size_t differ = 0;
    for (std::size_t n = 0; n < alone.size(); ++n) {
        // Beside spikes of at most 0.0001: the noise draws are the same ones.
        differ += std::abs(alone[n] - beside[n]) <= 0.0001 * (1 + 1e-9) ? 0 : 1;
    }
    QCOMPARE(differ, std::size_t{0});
}

// set_interval, for a stream whose interval is measured as it goes: faults given the interval
// so before their first sample draw what faults made with it draw, bit for bit, the walk's
// steps, the lost intervals' length and the delays all following it.
void tst_ValueFaults::aNewIntervalIsAsIfMadeWithIt() {
    const engine::CameraModel model = moving_model();
    const engine::ValueFaultSettings settings =
        settings_of({{"walk", "angle=0.5"}, {"lost-tracking", "20,0.1"}, {"pose-delay", "2"}});
    engine::ValueFaults made(settings, 11, interval_50);
    // Made with an interval 25 times too long. A lost stretch of 0.1 s is five samples at 50 per
    // second but less than one at this interval, so a length worked out once and not renewed would
    // show.
    engine::ValueFaults changed(settings, 11, 0.5);
    changed.set_interval(interval_50);
    std::vector<engine::FaultedSample> expected;
    run(made, model, interval_50, 500,
        [&](std::size_t, const engine::FaultedSample& sample) { expected.push_back(sample); });
    std::size_t lost = 0;
    run(changed, model, interval_50, 500, [&](std::size_t n, const engine::FaultedSample& sample) {
        lost += sample.action.lost ? 1 : 0;
        // A failed comparison inside the lambda leaves only the lambda: the test is marked as
        // failed, but run() goes on with the samples that remain.
        QCOMPARE(sample.action.lost, expected[n].action.lost);
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            QVERIFY(same_bits(sample.sent[c], expected[n].sent[c]));
        }
    });
    // Without a lost sample the comparison would say nothing about the length of the lost
    // intervals.
    QVERIFY(lost > 0);
}

// The refusals are compared word for word, so a change to an option's limits or to its message has
// to be made here as well.
void tst_ValueFaults::optionValues_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("refusal");  // empty: taken
    QTest::newRow("noise by kind") << "noise"
                                   << "angle=0.01"
                                   << "";
    QTest::newRow("noise by kind and channel") << "noise"
                                               << "pan=0.02,x=0.001,lens=1"
                                               << "";
    QTest::newRow("walk") << "walk"
                          << "position=0.01"
                          << "";
    QTest::newRow("quantize") << "quantize"
                              << "focdist=1"
                              << "";
    QTest::newRow("spike in percent") << "spike"
                                      << "1%,0.5"
                                      << "";
    QTest::newRow("lost tracking with a unit") << "lost-tracking"
                                               << "5%,500ms"
                                               << "";
    QTest::newRow("relocalise") << "relocalise"
                                << "0.1,0.2"
                                << "";
    QTest::newRow("a fraction of a frame") << "lens-delay"
                                           << "0.5"
                                           << "";
    QTest::newRow("noise below zero") << "noise"
                                      << "pan=-1"
                                      << "\"pan=-1\": SIGMA is not a number from 0 to 10000";
    QTest::newRow("noise of no channel")
        << "noise"
        << "zoom=1"
        << "unknown kind or channel \"zoom\" (kinds: position, angle, lens; channels: x, y, z, "
           "pan, tilt, roll, k1, k2, cx, cy, foclen, focdist, aperture)";
    QTest::newRow("noise without a sigma") << "noise"
                                           << "pan"
                                           << "\"pan\" is not KIND|CHANNEL=SIGMA";
    // The comma at the end makes a second, empty item. The whole list is refused for it, although
    // "pan=1" alone would be taken.
    QTest::newRow("noise with an empty item") << "noise"
                                              << "pan=1,"
                                              << "\"\" is not KIND|CHANNEL=SIGMA";
    // A step must be above zero, as there is no grid to round to at zero; a sigma of zero is
    // within its limits.
    QTest::newRow("quantize step zero")
        << "quantize"
        << "x=0"
        << "\"x=0\": STEP is not a number above 0 and at most 10000";
    QTest::newRow("spike without a size")
        << "spike"
        << "5"
        << "\"5\" is not PCT,SIZE: PCT a number from 0 to 100 (percent), SIZE a number from 0 "
           "to 10000";
    QTest::newRow("spike above all samples")
        << "spike"
        << "101,1"
        << "\"101,1\" is not PCT,SIZE: PCT a number from 0 to 100 (percent), SIZE a number "
           "from 0 to 10000";
    QTest::newRow("lost tracking of no time")
        << "lost-tracking"
        << "5,0"
        << "\"5,0\" is not PCT,DURATION: PCT a number from 0 to 99 (percent), DURATION a "
           "number above 0 and at most 3600";
    // The share of lost tracking ends at 99, where that of spikes goes up to 100.
    QTest::newRow("lost tracking all the time")
        << "lost-tracking"
        << "100,1"
        << "\"100,1\" is not PCT,DURATION: PCT a number from 0 to 99 (percent), DURATION a "
           "number above 0 and at most 3600";
    QTest::newRow("delay below zero") << "pose-delay"
                                      << "-1"
                                      << "\"-1\" is not a number from 0 to 1000";
    QTest::newRow("delay not a number") << "lens-delay"
                                        << "two"
                                        << "\"two\" is not a number from 0 to 1000";
}

// Each option takes what its table allows and refuses the rest in one line, changing nothing.
void tst_ValueFaults::optionValues() {
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, refusal);
    engine::ValueFaultSettings settings;
    const auto refused = engine::set_value_fault(settings, kind_named(option), value.toStdString());
    QCOMPARE(QString::fromStdString(refused.value_or("")), refusal);
    // The rows that are taken all ask for an amount above zero, so a fault must then be set. After
    // a refusal none may be, not even from the good items at the start of a list.
    QCOMPARE(settings.any(), refusal.isEmpty());
}

void tst_ValueFaults::opentrackioSaysStatusAndOffsets_data() {
    QTest::addColumn<bool>("lost");
    QTest::newRow("tracking") << false;
    QTest::newRow("lost") << true;
}

// With every field, tracker.status says whether tracking is lost and the synchronisation's
// offsets the pose's and the lens's age; the recommended set has no place for either.
void tst_ValueFaults::opentrackioSaysStatusAndOffsets() {
    QFETCH(bool, lost);
    namespace ot = wire::opentrackio;
    ot::SampleContext context;
    context.sample_id = "urn:uuid:5ca1ab1e-0000-4000-8000-000000000001";
    context.source_id = "urn:uuid:5ca1ab1e-0000-4000-8000-000000000002";
    context.utc_ns = std::int64_t{1'767'225'600} * 1'000'000'000;
    context.fields = ot::FieldSet::all;
    context.draw = 41;
    // In order: a status is reported, whether tracking is lost, the pose's age and the lens's age
    // in seconds. The ages are 1/16 and 1/32, which binary and decimal both hold exactly, so they
    // come back from the JSON text unchanged and can be compared for equality.
    context.tracker = {true, lost, 0.0625, 0.03125};
    const std::array<double, core::channel_count> values = moving_model().values_at(1.0, 1.0);
    const auto all =
        nlohmann::json::parse(ot::build_sample(values, context, ot::Encoding::json).payload);
    QCOMPARE(all["tracker"]["status"].get<std::string>(), std::string(lost ? "lost" : "tracking"));
    const nlohmann::json& offsets = all["timing"]["synchronization"]["offsets"];
    // The one age of the pose is given twice, for translation and for rotation; the lens's goes to
    // the encoders.
    QCOMPARE(offsets["translation"].get<double>(), 0.0625);
    QCOMPARE(offsets["rotation"].get<double>(), 0.0625);
    QCOMPARE(offsets["lensEncoders"].get<double>(), 0.03125);
    // Only the set of fields changes. The context still carries the status and the ages, so their
    // absence below is due to the recommended set and not to missing input.
    context.fields = ot::FieldSet::recommended;
    const auto recommended =
        nlohmann::json::parse(ot::build_sample(values, context, ot::Encoding::json).payload);
    QVERIFY(!recommended.contains("tracker"));
    QVERIFY(!recommended["timing"].contains("synchronization"));
}

QTEST_GUILESS_MAIN(tst_ValueFaults)
#include "tst_value_faults.moc"
