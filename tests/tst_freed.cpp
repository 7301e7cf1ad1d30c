// FreeD's D1 message as a receiver sees it: the bytes each channel value becomes, the values
// each byte pattern means, the checksum, what every receiver profile expects of the lens and
// spare fields, the edge motion, and the options that choose a profile, range or spare.
// The shared decode faults and the round trip of snapshots are in tst_wire_formats.
#include <QTest>

#include <cmath>
#include <limits>
#include <random>

#include "Decoded.h"
#include "core/TrackingFrame.h"
#include "wire/Observation.h"
#include "wire/freed/FreedStream.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"
#include "wire/freed/Pitfalls.h"
#include "wire/freed/Profiles.h"

namespace {

using Values = std::array<double, core::channel_count>;

// Fed in as a channel value: positions and lens channels clamp it, while an angle has no direction
// to give it and becomes 0.
const double inf = std::numeric_limits<double>::infinity();
// Used as an input but never as an expected value, because NaN compares unequal even to itself and
// such a row could not pass.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Where each field lies in the 29 bytes.
struct Field {
    const char* name;
    // Counted from byte 0, which holds the message type.
    int offset;
    // In bytes: 3 for the angles, positions and lens counts, 1 for the camera and 2 for the spare.
    int size;
};

// The fields run without gaps from byte 1 through byte 27 (23 + 3 = 26, 26 + 2 = 28). The type
// byte 0xd1 at 0 and the checksum at 28 are left out, so no helper that works by field name can
// touch them.
constexpr Field fields[] = {
    {"camera", 1, 1}, {"pan", 2, 3}, {"tilt", 5, 3},  {"roll", 8, 3},   {"x", 11, 3},
    {"y", 14, 3},     {"z", 17, 3},  {"zoom", 20, 3}, {"focus", 23, 3}, {"spare", 26, 2},
};

// Returns a reference into the constant table, so it stays valid for the whole run.
const Field& field_named(const QString& name) {
    for (const Field& field : fields) {
        if (name == QLatin1String(field.name)) {
            return field;
        }
    }
    // qFatal ends the program, which is why no return follows: a misspelt field name stops the run
    // instead of comparing the wrong bytes.
    qFatal("no field %s", qPrintable(name));
}

// Gives the index shared by Values, core::channels and the values of an observation, so the tests
// name channels and do not depend on their order.
std::size_t channel_at(std::string_view name) {
    if (const auto channel = core::channel_named(name)) {
        return *channel;
    }
    // The copy to std::string supplies the terminating null that %s needs and a string_view does
    // not promise.
    qFatal("no channel %s", std::string(name).c_str());
}

// The record's default values: angles and positions 0, foclen 30, focdist 100, aperture 1.
Values resting() { return core::TrackingFrame().snapshot().values; }

// Takes the base values as a copy, so one resting() result serves many rows unchanged. If a
// channel is named twice, the later value wins.
Values with(Values values, std::initializer_list<std::pair<std::string_view, double>> changes) {
    for (const auto& [name, value] : changes) {
        values[channel_at(name)] = value;
    }
    return values;
}

// Returns a mapping by value, so a test can alter its ranges or limits without touching the
// profile it came from.
wire::freed::Mapping mapping_named(std::string_view profile) {
    const std::optional<wire::freed::Profile> found = wire::freed::profile_named(profile);
    if (!found) {
        qFatal("no profile %s", std::string(profile).c_str());
    }
    return wire::freed::mapping_of(*found);
}

// The explicit length keeps zero bytes, which are common in a message and would otherwise end the
// text early.
QByteArray bytes(std::string_view text) { return QByteArray(text.data(), int(text.size())); }

// Copies nothing: the QByteArray must outlive the view and stay unmodified while the view is in
// use.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Writes the lowest `size` bytes of the value and drops higher bits. For 0x10000 in 3 bytes, i = 2
// shifts by 16 and puts 01 in the first byte, giving 01 00 00.
QByteArray big_endian(std::uint32_t value, int size) {
    QByteArray result(size, '\0');
    for (int i = 0; i < size; ++i) {
        result[size - 1 - i] = char((value >> (8 * i)) & 0xFFU);
    }
    return result;
}

// A message that is too short gives a shorter result and no error, so check the message's size
// first where that matters.
QByteArray field_bytes(const QByteArray& message, const QString& name) {
    const Field& field = field_named(name);
    return message.mid(field.offset, field.size);
}

// Message bytes 0-27 with every field zero but those given, camera 1.
QByteArray first_28(std::initializer_list<std::pair<const char*, std::uint32_t>> changes) {
    // fromHex skips the space, so this is 2 bytes plus 26 zeros: 28 in all, with the checksum
    // still to be added.
    QByteArray message = QByteArray::fromHex("d1 01") + QByteArray(26, '\0');
    for (const auto& [name, value] : changes) {
        const Field& field = field_named(QLatin1String(name));
        // The replacement is as long as the field, so the later fields keep their offsets. Pan
        // 0x2D0000, for instance, overwrites bytes 2 to 4 with 2d 00 00.
        message.replace(field.offset, field.size, big_endian(value, field.size));
    }
    return message;
}

// A whole message, its checksum from wire::freed::checksum (checked on its own below).
QByteArray datagram(const QByteArray& first_28_bytes) {
    // Brings the 28 bytes to the full 29. Rows built this way test decoding alone, since the
    // checksum is right by construction.
    return first_28_bytes + char(wire::freed::checksum(view(first_28_bytes)));
}

// What a message with every field zero means, from camera 1.
wire::Observation zero_observation() {
    // Sets just the six pose channels. The other channels stay unset, because the lens arrives as
    // raw encoder counts and not as a focal length or distance.
    wire::Observation observation;
    for (const char* name : {"x", "y", "z", "pan", "tilt", "roll"}) {
        observation.values[channel_at(name)] = 0.0;
    }
    // Zoom and focus are present with count 0; the iris is left empty, as the message has no field
    // for it.
    observation.encoders = wire::LensEncoders{0.0, 0.0, {}};
    // Present and zero, which is not the same as absent: the comparison in check_same() tells the
    // two apart.
    observation.user_bits = 0;
    observation.identity.camera = 1;
    return observation;
}

// The zero observation with the named channels replaced, for messages in which the lens, spare and
// camera fields keep their defaults.
wire::Observation seen(std::initializer_list<std::pair<std::string_view, double>> values) {
    wire::Observation observation = zero_observation();
    for (const auto& [name, value] : values) {
        observation.values[channel_at(name)] = value;
    }
    return observation;
}

// Compares two observations field by field, naming the first difference.
void check_same(const wire::Observation& actual, const wire::Observation& expected) {
    // A failing QCOMPARE or QVERIFY returns from this helper alone, not from the test that called
    // it. A caller that goes on afterwards, such as a loop, has to ask QTest::currentTestFailed()
    // itself.
    QCOMPARE(actual.kind, expected.kind);
    QCOMPARE(actual.sequence, expected.sequence);
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        // Compared exactly, with no tolerance, so an expected value must be the very double the
        // decoder computes. A channel that is set on one side and unset on the other also differs.
        QVERIFY2(actual.values[i] == expected.values[i], core::channels[i].name.data());
    }
    QVERIFY(!actual.chip_size && !expected.chip_size);
    // Checked before the lines below dereference both sides.
    QVERIFY(actual.encoders && expected.encoders);
    QCOMPARE(actual.encoders->zoom, expected.encoders->zoom);
    QCOMPARE(actual.encoders->focus, expected.encoders->focus);
    QCOMPARE(actual.encoders->iris, expected.encoders->iris);
    QCOMPARE(actual.user_bits, expected.user_bits);
    QCOMPARE(actual.identity, expected.identity);
}

// Accepts 0x20 to 0x7e. Bytes from 0x80 up are refused whether char is signed (they are negative,
// below 0x20) or unsigned (they are not below 0x7f).
bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

// Qt's metatype system must know these types before they can be table columns read back with
// QFETCH.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(wire::freed::Mapping)
Q_DECLARE_METATYPE(wire::Observation)

class tst_Freed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot ending in _data first to fill a table, then runs the slot of the
    // plain name once per row. The two are tied by name alone, so rename them together.
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void roundTrip_data();
    void roundTrip();
    void checksum_data();
    void checksum();
    void spare_data();
    void spare();
    void edges_data();
    void edges();
    void pitfalls_data();
    void pitfalls();
    void stream_data();
    void stream();
    void profiles_data();
    void profiles();
    void parseRange_data();
    void parseRange();
    void parseSpare_data();
    void parseSpare();
};

// Each row names one field to compare and its expected bytes, plus the exact adjustment text; an
// empty text means the mapping must report no change.
void tst_Freed::encode_data() {
    QTest::addColumn<wire::freed::Mapping>("mapping");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("adjustment");

    const wire::freed::Mapping generic = mapping_named("generic");
    // Rows made here use the generic profile. The hex is written out by hand, so the expected
    // bytes do not come from the code under test.
    const auto row = [&](const char* name, const Values& values, const char* field, const char* hex,
                         const char* adjustment = "") {
        QTest::newRow(name) << generic << values << QString(field) << QByteArray::fromHex(hex)
                            << QString(adjustment);
    };
    // Changing one channel at a time from this base keeps other channels from adding to the
    // adjustment text.
    const Values rest = resting();
    // Angles count 1/32768 degree: 90 * 32768 = 2949120 = 0x2D0000.
    row("pan +90 degrees", with(rest, {{"pan", 90.0}}), "pan", "2d 00 00");
    // -10 * 32768 = -327680, which is -5 * 0x10000; in 24-bit two's complement that is 0xFB0000.
    row("tilt -10 degrees", with(rest, {{"tilt", -10.0}}), "tilt", "fb 00 00");
    row("roll -1/32768 degree", with(rest, {{"roll", -1.0 / 32768}}), "roll", "ff ff ff");
    row("pan -180 degrees", with(rest, {{"pan", -180.0}}), "pan", "a6 00 00");
    // +180 degrees would fit the field as 0x5A0000, but the mapping keeps angles in [-180, 180),
    // so both ends of the turn give one code. Wrapping is not reported as an adjustment.
    row("pan +180 degrees wraps to -180", with(rest, {{"pan", 180.0}}), "pan", "a6 00 00");
    // 540 - 360 = 180, which then wraps to -180 like the row above.
    row("tilt one and a half turns", with(rest, {{"tilt", 540.0}}), "tilt", "a6 00 00");
    row("roll -270 degrees is +90", with(rest, {{"roll", -270.0}}), "roll", "2d 00 00");
    // 179.99999 * 32768 = 5898239.67 rounds to 180 degrees, which wraps.
    row("pan rounding up to +180 wraps", with(rest, {{"pan", 179.99999}}), "pan", "a6 00 00");
    // Positions count 1/64 mm, 64000 to the metre: 1 m is 0x00FA00 and 1.5 m is 96000 = 0x017700.
    row("x 1 m", with(rest, {{"x", 1.0}}), "x", "00 fa 00");
    row("y -1/64 mm", with(rest, {{"y", -1.0 / 64000}}), "y", "ff ff ff");
    row("z 1.5 m", with(rest, {{"z", 1.5}}), "z", "01 77 00");
    // 0x7FFFFF units, about 131.071984 m. This and the next row sit exactly on the limits, so they
    // must come through without a saturation report.
    row("x the largest position", with(rest, {{"x", 8388607.0 / 64000}}), "x", "7f ff ff");
    row("y the most negative position", with(rest, {{"y", -131.072}}), "y", "80 00 00");
    // 200 * 64000 = 12800000 is beyond 8388607. A position has no period to wrap by, so it is held
    // at the limit and reported.
    row("x +200 m saturates", with(rest, {{"x", 200.0}}), "x", "7f ff ff", "saturated x");
    row("z -200 m saturates", with(rest, {{"z", -200.0}}), "z", "80 00 00", "saturated z");
    row("y +inf saturates", with(rest, {{"y", inf}}), "y", "7f ff ff", "saturated y");
    row("z -inf saturates", with(rest, {{"z", -inf}}), "z", "80 00 00", "saturated z");
    row("x nan is 0", with(rest, {{"x", not_a_number}}), "x", "00 00 00", "not a number: x");
    row("pan nan is 0", with(rest, {{"pan", not_a_number}}), "pan", "00 00 00",
        "not a number: pan");
    // Unlike an infinite position, which has a nearest limit, an infinite angle has no place in
    // the turn. It is written as 0 and reported under its own heading.
    row("roll -inf is 0", with(rest, {{"roll", -inf}}), "roll", "00 00 00", "infinite: roll");
    // Fixes the layout of the text: first saturated, then not a number, then infinite. Within a
    // heading the order is that of the channels, so x comes before z although z is given first
    // here.
    row("every kind of adjustment, in channel order",
        with(rest, {{"z", -inf},
                    {"x", 200.0},
                    {"tilt", inf},
                    {"pan", not_a_number},
                    {"focdist", not_a_number}}),
        "z", "80 00 00", "saturated x,z; not a number: pan,focdist; infinite: tilt");

    // Zoom and focus at both limits of each profile's range.
    const struct {
        const char* channel;
        const char* field;
        // A pointer to member, so one loop can read either the zoom or the focus range of a
        // profile.
        wire::freed::EncoderRange wire::freed::Profile::*range;
    } lenses[] = {{"foclen", "zoom", &wire::freed::Profile::zoom},
                  {"focdist", "focus", &wire::freed::Profile::focus}};
    for (const wire::freed::Profile& profile : wire::freed::profiles) {
        for (const auto& lens : lenses) {
            const core::Channel& channel = core::channels[channel_at(lens.channel)];
            const wire::freed::EncoderRange range = profile.*lens.range;
            // Pairs the channel's lower limit with the range's lo count and the upper with hi. A
            // value exactly on a limit must give exactly that count, with no adjustment.
            for (const auto& [end, value, count] :
                 {std::tuple{"lower", channel.default_min, range.lo},
                  std::tuple{"upper", channel.default_max, range.hi}}) {
                // The profile's name is copied by length, as it is a string_view, and goes into
                // the row name so that a failure tells which profile and limit it was.
                const QByteArray name = QByteArray(profile.name.data(), int(profile.name.size())) +
                                        ": " + lens.field + " at " + channel.name.data() + "'s " +
                                        end + " limit";
                QTest::newRow(name.constData())
                    << wire::freed::mapping_of(profile) << with(rest, {{lens.channel, value}})
                    << QString(lens.field) << big_endian(count, 3) << QString();
            }
        }
    }

    wire::freed::Mapping reversed = mapping_named("12bit-iris");
    // The lo end is the larger count, so counts must fall as the focal length rises. The lower
    // limit of 10 maps to 0xFFF.
    reversed.zoom = {0xFFF, 0x555};
    const auto mapped_row = [&](const char* name, const wire::freed::Mapping& mapping,
                                double foclen, const char* hex, const char* adjustment = "") {
        QTest::newRow(name) << mapping << with(rest, {{"foclen", foclen}}) << QString("zoom")
                            << QByteArray::fromHex(hex) << QString(adjustment);
    };
    mapped_row("reversed range: lower limit", reversed, 10.0, "00 0f ff");
    mapped_row("reversed range: upper limit", reversed, 100.0, "00 05 55");
    // Halfway: 0xfff - 0.5 * 0xaaa = 0xaaa.
    mapped_row("reversed range: halfway", reversed, 55.0, "00 0a aa");
    // (55 - 10) / (100 - 10) is 0.5, and half of 0x10000 is 0x8000.
    mapped_row("halfway", generic, 55.0, "00 80 00");
    // Lens values outside the limits clamp without an adjustment, unlike positions, which report
    // their saturation. Even +inf below is clamped silently; NaN is reported.
    mapped_row("above the upper limit clamps", generic, 1000.0, "01 00 00");
    mapped_row("below the lower limit clamps", generic, -5.0, "00 00 00");
    mapped_row("+inf clamps", generic, inf, "01 00 00");
    // This profile is used because its lo end is 0x555: with generic, whose lo is 0, a plain zero
    // would look the same as the lo end.
    mapped_row("nan is the range's lo end", mapping_named("12bit-iris"), not_a_number, "00 05 55",
               "not a number: foclen");
    wire::freed::Mapping equal_limits = mapping_named("12bit-iris");
    // With both limits at 50 the fraction would be 0 / 0, so the mapping needs a defined answer
    // for a span of zero.
    equal_limits.foclen = {50.0, 50.0};
    mapped_row("equal limits give the range's lo end", equal_limits, 50.0, "00 05 55");
    wire::freed::Mapping reversed_limits = generic;
    // (10 - 100) / (10 - 100) = 1, so a focal length of 10 lands on the hi end, 0x10000.
    reversed_limits.foclen = {100.0, 10.0};
    mapped_row("reversed limits map inverted", reversed_limits, 10.0, "01 00 00");
    wire::freed::Mapping own_limits = generic;
    // Shows that the mapping's limits count and not the channel's defaults: from 10 to 100, a
    // value of 30 would give 0x38E4 instead.
    own_limits.foclen = {20.0, 40.0};
    // (30 - 20) / (40 - 20) of 0x10000.
    mapped_row("the limits given", own_limits, 30.0, "00 80 00");
}

void tst_Freed::encode() {
    QFETCH(wire::freed::Mapping, mapping);
    QFETCH(Values, values);
    QFETCH(QString, field);
    QFETCH(QByteArray, expected);
    QFETCH(QString, adjustment);
    // Sample index 0 and camera 1; neither affects the fields these rows compare.
    const wire::freed::Mapped mapped = wire::freed::map_channels(values, 0, 1, mapping);
    const QByteArray message = bytes(wire::freed::encode(mapped.message));
    // Comes first because field_bytes() needs a complete message for its offsets to mean anything.
    QCOMPARE(message.size(), 29);
    QCOMPARE(field_bytes(message, field), expected);
    QCOMPARE(QString::fromStdString(mapped.adjustment), adjustment);
    // Adjusted values must still make a message the decoder accepts, so this runs for the
    // saturated, infinite and NaN rows too.
    const wire::Decoded decoded = wire::freed::decode(view(message));
    QVERIFY2(std::holds_alternative<wire::Observation>(decoded), qPrintable(describe(decoded)));
}

void tst_Freed::decode_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<wire::Observation>("expected");

    // One field gets the given bits and the rest stay zero, so a decoder that read a neighbouring
    // byte would show up as a difference in another value.
    const auto row = [](const char* name, const char* field, std::uint32_t bits,
                        const wire::Observation& expected) {
        QTest::newRow(name) << datagram(first_28({{field, bits}})) << expected;
    };
    // The sign bit alone is -8388608, and -8388608 / 32768 = -256. The decoder reports the angle
    // as sent and does not bring it into a turn.
    row("pan 0x800000 is -256 degrees", "pan", 0x800000, seen({{"pan", -256.0}}));
    row("tilt 0xffffff is -1/32768 degree", "tilt", 0xFFFFFF, seen({{"tilt", -1.0 / 32768}}));
    row("roll 0x7fffff is the largest angle", "roll", 0x7FFFFF,
        seen({{"roll", 8388607.0 / 32768}}));
    row("pan 0xa60000 is -180 degrees", "pan", 0xA60000, seen({{"pan", -180.0}}));
    // The mapping never writes this code for 180 degrees, but another sender may, and it must read
    // as +180 and not be folded to -180.
    row("tilt 0x5a0000 is +180 degrees", "tilt", 0x5A0000, seen({{"tilt", 180.0}}));
    row("x 0xffffff is -1/64 mm", "x", 0xFFFFFF, seen({{"x", -1.0 / 64000}}));
    row("y 0x800000 is -131.072 m", "y", 0x800000, seen({{"y", -131.072}}));
    row("z 0x7fffff is the largest position", "z", 0x7FFFFF, seen({{"z", 8388607.0 / 64000}}));
    row("x 0x00fa00 is 1 m", "x", 0x00FA00, seen({{"x", 1.0}}));

    wire::Observation zoom = zero_observation();
    // Lens counts have no sign: all bits set means 2^24 - 1 = 16777215, where the same bits in an
    // angle or position mean minus one unit.
    zoom.encoders->zoom = 16777215.0;
    row("zoom 0xffffff is unsigned", "zoom", 0xFFFFFF, zoom);
    wire::Observation focus = zero_observation();
    focus.encoders->focus = 8388608.0;
    row("focus 0x800000 is unsigned", "focus", 0x800000, focus);
    wire::Observation spare = zero_observation();
    spare.user_bits = 0x1234;
    row("spare is big-endian", "spare", 0x1234, spare);
    // The camera byte is taken at both of its extremes, 255 and 0, and neither is refused.
    wire::Observation camera = zero_observation();
    camera.identity.camera = 255;
    row("camera 255", "camera", 255, camera);
    wire::Observation camera_zero = zero_observation();
    camera_zero.identity.camera = 0;
    row("camera 0", "camera", 0, camera_zero);
}

void tst_Freed::decode() {
    QFETCH(QByteArray, datagram);
    QFETCH(wire::Observation, expected);
    // Inside this test the fetched column hides the helper function of the same name.
    const wire::Decoded decoded = wire::freed::decode(view(datagram));
    // get_if gives null when the decoder returned a fault, and the next line then prints what it
    // was.
    const auto* observation = std::get_if<wire::Observation>(&decoded);
    QVERIFY2(observation, qPrintable(describe(decoded)));
    check_same(*observation, expected);
}

// Random values within the ranges read back within half a unit: angles modulo a turn, and
// always in [-180, 180); zoom and focus within half a count of their place between the
// limits.
void tst_Freed::roundTrip_data() {
    QTest::addColumn<double>("angle_span");  // angles are drawn from [-span, span)
    QTest::addColumn<QString>("profile");
    QTest::newRow("angles within a turn, generic") << 180.0 << QString("generic");
    // Angles this large take up to 28 turns to bring back, which tests the reduction as well as
    // the rounding.
    QTest::newRow("angles over many turns, generic") << 10000.0 << QString("generic");
    QTest::newRow("angles within a turn, 24bit") << 180.0 << QString("24bit");
    // Its focus range starts at 0x1000 and not at 0, so an offset lost in the mapping would show.
    QTest::newRow("angles within a turn, fnumber") << 180.0 << QString("fnumber");
}

void tst_Freed::roundTrip() {
    QFETCH(double, angle_span);
    QFETCH(QString, profile);
    const wire::freed::Mapping mapping = mapping_named(profile.toStdString());
    const double angle_unit = 1.0 / 32768;
    const double position_unit = 1.0 / 64000;
    // The fixed seed makes repeated runs with the same standard library draw the same values, so a
    // failure can be reproduced.
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> angle(-angle_span, angle_span);
    // Exactly the span the 24-bit field can hold. A wider one would saturate and break the check
    // below that nothing was adjusted.
    std::uniform_real_distribution<double> position(-131.072, 8388607.0 / 64000);
    std::uniform_real_distribution<double> foclen(10.0, 100.0);
    std::uniform_real_distribution<double> focdist(1.0, 10000.0);
    for (int i = 0; i < 20000; ++i) {
        // Starts afresh each time, so the channels that are not drawn keep their defaults; the
        // aperture of 1 needs no adjustment in these profiles.
        Values values = resting();
        for (const char* name : {"pan", "tilt", "roll"}) {
            values[channel_at(name)] = angle(random);
        }
        for (const char* name : {"x", "y", "z"}) {
            values[channel_at(name)] = position(random);
        }
        values[channel_at("foclen")] = foclen(random);
        values[channel_at("focdist")] = focdist(random);
        const wire::freed::Mapped mapped =
            wire::freed::map_channels(values, std::uint64_t(i), 1, mapping);
        QVERIFY2(mapped.adjustment.empty(), mapped.adjustment.c_str());
        const wire::Decoded decoded = wire::freed::decode(wire::freed::encode(mapped.message));
        const auto* observation = std::get_if<wire::Observation>(&decoded);
        QVERIFY2(observation, qPrintable(describe(decoded)));
        // The slack beyond half a unit covers the rounding of the unit conversions.
        for (const char* name : {"pan", "tilt", "roll"}) {
            const double read = *observation->values[channel_at(name)];
            const double sent = values[channel_at(name)];
            QVERIFY2(read >= -180.0 && read < 180.0, name);
            // std::remainder takes whole turns out of the difference: 540 sent and -180 read
            // differ by -720, which leaves 0. A plain difference would fail for any angle that was
            // wrapped.
            QVERIFY2(std::abs(std::remainder(read - sent, 360.0)) <= 0.5 * angle_unit * 1.000001,
                     qPrintable(QString("%1: sent %2, read %3")
                                    .arg(name)
                                    .arg(sent, 0, 'g', 17)
                                    .arg(read, 0, 'g', 17)));
        }
        for (const char* name : {"x", "y", "z"}) {
            const double read = *observation->values[channel_at(name)];
            const double sent = values[channel_at(name)];
            // Positions do not wrap, so the plain difference is the error: at most half of 1/64
            // mm, plus the slack.
            QVERIFY2(std::abs(read - sent) <= 0.5 * position_unit * 1.000001,
                     qPrintable(QString("%1: sent %2, read %3")
                                    .arg(name)
                                    .arg(sent, 0, 'g', 17)
                                    .arg(read, 0, 'g', 17)));
        }
        // Works out the unrounded count apart from the mapping. For a focal length of 55 with zoom
        // 0 to 0x7AC0 it gives 0.5 * 31424 = 15712.
        const auto place = [&](const char* channel, const core::ChannelLimits& limits,
                               const wire::freed::EncoderRange& range) {
            const double fraction =
                (values[channel_at(channel)] - limits.lo) / (limits.hi - limits.lo);
            // The counts become doubles before the subtraction, so a range whose lo is above its
            // hi would give a negative span and not an unsigned wrap.
            return range.lo + fraction * (double(range.hi) - double(range.lo));
        };
        QVERIFY(std::abs(*observation->encoders->zoom -
                         place("foclen", mapping.foclen, mapping.zoom)) <= 0.5);
        QVERIFY(std::abs(*observation->encoders->focus -
                         place("focdist", mapping.focdist, mapping.focus)) <= 0.5);
        if (QTest::currentTestFailed()) {
            qWarning("frame %d", i);
            return;
        }
    }
}

// Each row's checksum is worked out by hand: 0x40 minus the sum of bytes 0-27, mod 256.
void tst_Freed::checksum_data() {
    QTest::addColumn<QByteArray>("first_28_bytes");
    // An int, so that the test can step one below or above it before cutting it to a byte.
    QTest::addColumn<int>("checksum");

    // 0x40 - 0xd1 = -0x91, which is 0x6f mod 256.
    QTest::newRow("every field zero, camera 0")
        << QByteArray::fromHex("d1") + QByteArray(27, '\0') << 0x6f;
    // 0xd1 + 0x01 + 0x2d = 0xff; 0x40 - 0xff = -0xbf, 0x41.
    QTest::newRow("camera 1, pan +90 degrees") << first_28({{"pan", 0x2D0000}}) << 0x41;
    // 0xd1 + 0x2f = 0x100, nothing mod 256, so the checksum is 0x40 itself.
    QTest::newRow("bytes summing to 0x100")
        << QByteArray::fromHex("d1 2f") + QByteArray(26, '\0') << 0x40;
    // 0xd1 + 0x6f = 0x140, 0x40 mod 256: the checksum is 0.
    QTest::newRow("checksum zero") << QByteArray::fromHex("d1 6f") + QByteArray(26, '\0') << 0x00;
    // 0xd1 + 27 * 0xff = 7094 = 27 * 256 + 0xb6; 0x40 - 0xb6 = -0x76, 0x8a.
    QTest::newRow("every byte after the type 0xff")
        << QByteArray::fromHex("d1") + QByteArray(27, '\xff') << 0x8a;
    // Camera 7, pan +90, tilt -10, roll and y one unit below zero, x 1 m, z 1.5 m, the
    // record's zoom and focus, f/1 on frame 1:
    // 0xd1 + 0x07 + 0x2d + 0xfb + 3 * 0xff + 0xfa + 3 * 0xff + (0x01 + 0x77) + (0x38 + 0xe4)
    // + (0x02 + 0x89) + (0x10 + 0x64)
    // = 0xd8 + 0x2d + 0xfb + 0x2fd + 0xfa + 0x2fd + 0x78 + 0x11c + 0x8b + 0x74 = 0xb87;
    // 0x40 - 0x87 = -0x47, 0xb9.
    QTest::newRow("a moving camera")
        << QByteArray::fromHex("d1 07 2d0000 fb0000 ffffff 00fa00 ffffff 017700 0038e4 000289 1064")
        << 0xb9;
}

void tst_Freed::checksum() {
    QFETCH(QByteArray, first_28_bytes);
    QFETCH(int, checksum);
    QCOMPARE(int(wire::freed::checksum(view(first_28_bytes))), checksum);
    // Appends the hand-worked value and not the function's result, so reading the message tests
    // the reader against the same arithmetic.
    const QByteArray message = first_28_bytes + char(checksum);
    const auto read = wire::freed::read(view(message));
    const auto* fields = std::get_if<wire::freed::Message>(&read);
    QVERIFY(fields);
    // Encoding the fields just read must give back all 29 bytes, which shows that reading lost
    // nothing and that the encoder adds the same checksum.
    QCOMPARE(bytes(wire::freed::encode(*fields)), message);
    // One too many, one too few and the top bit flipped. The cast to char below reduces them mod
    // 256, so for a checksum of 0 the -1 becomes 0xff and is still wrong.
    for (const int wrong : {checksum + 1, checksum - 1, checksum ^ 0x80}) {
        const QByteArray corrupted = first_28_bytes + char(wrong);
        const auto refused = wire::freed::read(view(corrupted));
        const auto* fault = std::get_if<wire::Fault>(&refused);
        QVERIFY(fault);
        // The reason must be this one, so a refusal on other grounds does not pass.
        QCOMPARE(fault->reason, std::string_view("bad_checksum"));
    }
}

void tst_Freed::spare_data() {
    QTest::addColumn<QString>("profile");
    QTest::addColumn<double>("aperture");
    QTest::addColumn<quint64>("sample_index");
    QTest::addColumn<int>("spare");
    QTest::addColumn<QString>("adjustment");

    // Returns the row so that each caller can stream the remaining columns. The profile goes in
    // front of the name, as names such as "zero" occur under more than one profile.
    const auto row = [](const char* profile, const char* name) -> QTestData& {
        return QTest::newRow((QByteArray(profile) + ": " + name).constData()) << QString(profile);
    };
    row("generic", "zero") << 0.5 << quint64(5) << 0 << QString();
    row("24bit", "zero") << 0.5 << quint64(5) << 0 << QString();
    // A profile whose spare ignores the aperture must not report it, even when it is NaN.
    row("generic", "a nan aperture is not used") << not_a_number << quint64(5) << 0 << QString();
    // The aperture from 0 to 1 runs over 0x555 to 0xFFF, so a closed iris is not a zero field.
    row("12bit-iris", "closed") << 0.0 << quint64(0) << 0x555 << QString();
    row("12bit-iris", "open") << 1.0 << quint64(0) << 0xFFF << QString();
    // 0x555 + 0.5 * 0xaaa = 0xaaa.
    row("12bit-iris", "half open") << 0.5 << quint64(0) << 0xAAA << QString();
    // Out-of-range apertures clamp without an adjustment; NaN, two rows on, takes the closed value
    // and is reported.
    row("12bit-iris", "below 0 is closed") << -1.0 << quint64(0) << 0x555 << QString();
    row("12bit-iris", "above 1 is open") << 2.0 << quint64(0) << 0xFFF << QString();
    row("12bit-iris", "nan is closed")
        << not_a_number << quint64(0) << 0x555 << QString("not a number: aperture");
    // The low 12 bits hold the f-number times 100, here 100 = 0x064. The top 4 bits hold the
    // sample index mod 16.
    row("fnumber", "f/1, frame 0") << 1.0 << quint64(0) << 0x0064 << QString();
    // 17 mod 16 = 1, which fills the top 4 bits: 0x1000 + 0x064.
    row("fnumber", "f/1, frame 17 counts 1") << 1.0 << quint64(17) << 0x1064 << QString();
    row("fnumber", "f/0.56, frame 15") << 0.56 << quint64(15) << 0xF038 << QString();
    // 2^64 - 1 is 15 mod 16, so the top digit is F, as for frame 15.
    row("fnumber", "the counter wraps at the largest index")
        << 0.56 << quint64(std::numeric_limits<quint64>::max()) << 0xF038 << QString();
    row("fnumber", "f/40.95 is the largest") << 40.95 << quint64(0) << 0x0FFF << QString();
    // 50 * 100 = 5000 does not fit in 12 bits. Without the clamp to 4095 it would spill into the
    // counter, which must still read 1.
    row("fnumber", "beyond f/40.95 clamps") << 50.0 << quint64(1) << 0x1FFF << QString();
    row("fnumber", "below 0 clamps") << -1.0 << quint64(2) << 0x2000 << QString();
    // The f-number part becomes 0 while the counter keeps running: index 3 gives 0x3000.
    row("fnumber", "nan is 0") << not_a_number << quint64(3) << 0x3000
                               << QString("not a number: aperture");
    row("16bit-quality", "good") << 0.5 << quint64(9) << 3 << QString();
    row("16bit-quality", "good whatever the aperture")
        << not_a_number << quint64(9) << 3 << QString();
}

void tst_Freed::spare() {
    QFETCH(QString, profile);
    QFETCH(double, aperture);
    QFETCH(quint64, sample_index);
    QFETCH(int, spare);
    QFETCH(QString, adjustment);
    // Only the aperture and the sample index vary between the rows of a profile, since the spare
    // is made from these alone or from neither.
    const wire::freed::Mapped mapped =
        wire::freed::map_channels(with(resting(), {{"aperture", aperture}}), sample_index, 1,
                                  mapping_named(profile.toStdString()));
    const QByteArray message = bytes(wire::freed::encode(mapped.message));
    QCOMPARE(field_bytes(message, "spare"), big_endian(std::uint32_t(spare), 2));
    QCOMPARE(QString::fromStdString(mapped.adjustment), adjustment);
    const wire::Decoded decoded = wire::freed::decode(view(message));
    // The decoder passes on all 16 bits as one number. It cannot split them, because the message
    // does not say which profile the sender used.
    QCOMPARE(std::get<wire::Observation>(decoded).user_bits, std::optional<std::uint16_t>(spare));
}

// Each pitfall case: the message map_channels() makes, with only the case's bytes changed,
// for the case's samples; the adjustment names it, and the decoder reads what was written.
void tst_Freed::pitfalls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("field");       // the field the case changes, as field_bytes names it
    QTest::addColumn<QByteArray>("written");  // its bytes; empty: the top bit set on the mapped
    // The length of 1 matters: without it the literal would be read as an empty string, and an
    // empty entry has another meaning here.
    QTest::newRow("camera id 0") << "camera id 0"
                                 << "camera" << QByteArray("\x00", 1);
    QTest::newRow("camera id 255") << "camera id 255"
                                   << "camera" << QByteArray("\xff", 1);
    // No fixed bytes can be given, since the result depends on the mapped counts; the test
    // compares with the plain message instead.
    QTest::newRow("zoom and focus with the top bit set") << "zoom and focus with the top bit set"
                                                         << "zoom" << QByteArray();
    // One field stands for the pose here, pan; the next case is looked at through z, so an angle
    // and a position are each covered.
    QTest::newRow("largest positive angles and positions")
        << "largest positive angles and positions"
        << "pan" << big_endian(0x7FFFFF, 3);
    QTest::newRow("largest negative angles and positions")
        << "largest negative angles and positions"
        << "z" << big_endian(0x800000, 3);
}

void tst_Freed::pitfalls() {
    QFETCH(QString, name);
    QFETCH(QString, field);
    QFETCH(QByteArray, written);
    const auto cases = wire::freed::pitfalls();
    // Found by name because the position in the list decides which samples belong to the case.
    const auto found = std::find_if(cases.begin(), cases.end(), [&](const auto& pitfall) {
        return pitfall.name == name.toStdString();
    });
    QVERIFY2(found != cases.end(), qPrintable(name));
    const std::uint64_t case_samples = 3;
    const wire::freed::Mapping mapping = mapping_named("generic");
    // The pose and lens are off their defaults, so the plain message differs from the case's in
    // the bytes the case is meant to change.
    const Values values =
        with(resting(), {{"pan", 30.0}, {"x", 1.5}, {"foclen", 20.0}, {"focdist", 3000.0}});
    // Case k covers samples k * 3 to k * 3 + 2: the third in the list starts at sample 6.
    const std::uint64_t first = std::uint64_t(found - cases.begin()) * case_samples;
    for (std::uint64_t n = first; n < first + case_samples; ++n) {
        const wire::freed::Mapped mapped =
            wire::freed::pitfall_channels(values, n, case_samples, 7, mapping);
        QCOMPARE(QString::fromStdString(mapped.adjustment), "pitfall: " + name);
        const QByteArray message = bytes(wire::freed::encode(mapped.message));
        // The same values, sample and camera without the pitfall, as the base for the byte
        // comparison below.
        const QByteArray plain =
            bytes(wire::freed::encode(wire::freed::map_channels(values, n, 7, mapping).message));
        if (written.isEmpty()) {
            for (const char* counts : {"zoom", "focus"}) {
                // A focal length of 20 maps to 00 1c 72, so the case must send 80 1c 72: the high
                // bit is added and the low bytes stay as mapped.
                QCOMPARE(std::uint8_t(field_bytes(message, counts)[0]),
                         std::uint8_t(field_bytes(plain, counts)[0] | 0x80));
                QCOMPARE(field_bytes(message, counts).mid(1), field_bytes(plain, counts).mid(1));
            }
        } else {
            QCOMPARE(field_bytes(message, field), written);
        }
        // Only the case's fields differ from the mapped message: here the ID, the counts or
        // the pose, and the checksum.
        int differing = 0;
        // Stops before the checksum, which may change along with any other byte.
        for (int i = 0; i < message.size() - 1; ++i) {
            differing += message[i] != plain[i] ? 1 : 0;
        }
        // At least 1, or the case would do nothing; at most 18, the six pose fields of 3 bytes
        // each.
        QVERIFY(differing >= 1 && differing <= 18);
        // Byte 1 is the camera: it must change in the camera cases and stay 7 in the others.
        QCOMPARE(message[1] != plain[1], field == "camera");
        const auto decoded = wire::freed::decode(view(message));
        QVERIFY(std::holds_alternative<wire::Observation>(decoded));
        // What the sender says the message means must be what a receiver decodes, also for these
        // unusual bytes.
        QVERIFY(std::get<wire::Observation>(decoded).values ==
                wire::freed::observation_of(mapped.message).values);
    }
    // The next case starts after case_samples samples.
    const wire::freed::Mapped next =
        wire::freed::pitfall_channels(values, first + case_samples, case_samples, 7, mapping);
    // Catches a case that is held one sample too long.
    QVERIFY(next.adjustment != "pitfall: " + name.toStdString());
}

void tst_Freed::edges_data() {
    QTest::addColumn<quint64>("step");
    QTest::addColumn<uint>("code");
    QTest::addColumn<double>("degrees");  // what a receiver reads for the code as an angle
    QTest::addColumn<double>("metres");   // and as a position
    QTest::addColumn<double>("counts");   // zoom and focus

    // Lens counts alternate between their two extremes: none on even steps and full on odd ones,
    // apart from the cycle of the pose codes.
    const double none = 0.0;
    const double full = 16777215.0;
    const auto row = [](const char* name, quint64 step) -> QTestData& {
        return QTest::newRow(name) << step;
    };
    row("step 0: zero", 0) << 0x000000U << 0.0 << 0.0 << none;
    row("step 1: one unit", 1) << 0x000001U << 1.0 / 32768 << 1.0 / 64000 << full;
    row("step 2: minus one unit", 2) << 0xFFFFFFU << -1.0 / 32768 << -1.0 / 64000 << none;
    row("step 3: largest", 3) << 0x7FFFFFU << 8388607.0 / 32768 << 8388607.0 / 64000 << full;
    row("step 4: most negative", 4) << 0x800000U << -256.0 << -131.072 << none;
    // The same bits go into the angle and the position fields: 0xA60000 is -5898240, which is -180
    // degrees at 1/32768 and -92.16 m at 1/64000.
    row("step 5: -180 degrees", 5) << 0xA60000U << -180.0 << -92.16 << full;
    row("step 6: +180 degrees", 6) << 0x5A0000U << 180.0 << 92.16 << none;
    // Seven codes: the cycle starts again on an odd step.
    row("step 7: zero again", 7) << 0x000000U << 0.0 << 0.0 << full;
    // 13 mod 7 = 6, so the code is that of step 6, but 13 is odd and the lens counts are now full.
    // Codes and counts together repeat after 14 steps.
    row("step 13: +180 degrees again", 13) << 0x5A0000U << 180.0 << 92.16 << full;
}

void tst_Freed::edges() {
    QFETCH(quint64, step);
    QFETCH(uint, code);
    QFETCH(double, degrees);
    QFETCH(double, metres);
    QFETCH(double, counts);
    // This profile puts a sample counter in the spare, so the loop can tell whether the edge
    // motion leaves it running.
    const wire::freed::Mapping mapping = mapping_named("fnumber");
    const Values values = with(resting(), {{"aperture", 0.56}});
    const std::uint64_t hold = wire::freed::edge_hold_samples;
    // With a hold of 1 the loop below would not show that a step stays the same from sample to
    // sample.
    QVERIFY(hold > 1);
    // Goes through all samples of the step, from step * hold up to but not including the first of
    // the next.
    for (std::uint64_t n = step * hold; n < (step + 1) * hold; ++n) {
        const wire::freed::Mapped mapped = wire::freed::edge_channels(values, n, 1, mapping);
        QVERIFY(mapped.adjustment.empty());
        const QByteArray message = bytes(wire::freed::encode(mapped.message));
        for (const char* name : {"pan", "tilt", "roll", "x", "y", "z"}) {
            QCOMPARE(field_bytes(message, name), big_endian(code, 3));
        }
        const wire::Observation expected = [&] {
            wire::Observation observation = seen({{"pan", degrees},
                                                  {"tilt", degrees},
                                                  {"roll", degrees},
                                                  {"x", metres},
                                                  {"y", metres},
                                                  {"z", metres}});
            observation.encoders = wire::LensEncoders{counts, counts, {}};
            // The spare stays the mapping's own.
            observation.user_bits = wire::freed::map_channels(values, n, 1, mapping).message.spare;
            return observation;
        }();
        check_same(std::get<wire::Observation>(wire::freed::decode(view(message))), expected);
        // Needed because a failure inside check_same() returns only to this loop, which would
        // otherwise repeat it for the remaining samples.
        if (QTest::currentTestFailed()) {
            qWarning("sample %llu", static_cast<unsigned long long>(n));
            return;
        }
    }
    // The samples either side belong to the neighbouring steps, whose codes differ.
    const auto pan_at = [&](std::uint64_t n) {
        return wire::freed::edge_channels(values, n, 1, mapping).message.pan;
    };
    // The table gives the code as unsigned bits while the message holds a signed number, so
    // 0xFFFFFF has to become -1 before the two can be compared.
    const std::int32_t raw = wire::freed::signed_24(code);
    // Neighbouring codes in the cycle differ, also from step 6 back to 0, so an equal value here
    // would mean that the step ran on too long.
    QVERIFY(pan_at((step + 1) * hold) != raw);
    // Step 0 has no sample before it; the unsigned subtraction would wrap to the largest index.
    if (step > 0) {
        QVERIFY(pan_at(step * hold - 1) != raw);
    }
}

// The stream's meaning is exactly what a receiver decodes from its datagram.
void tst_Freed::stream_data() {
    QTest::addColumn<bool>("edge_motion");
    QTest::addColumn<Values>("values");
    QTest::addColumn<quint64>("sample_index");
    QTest::addColumn<QString>("adjustment");

    const Values rest = resting();
    // Values that fall between two units: the stream's meaning must hold the rounded values that
    // were sent, not the ones put in.
    QTest::newRow("channels") << false
                              << with(rest, {{"pan", 12.3456}, {"x", -0.987654}, {"foclen", 42.0}})
                              << quint64(3) << QString();
    QTest::newRow("channels saturated")
        << false << with(rest, {{"y", 500.0}}) << quint64(4) << QString("saturated y");
    // The first sample of step 4, whose code is the most negative one. The pan given here must not
    // reach the message.
    QTest::newRow("edge motion") << true << with(rest, {{"pan", 12.3456}})
                                 << quint64(4 * wire::freed::edge_hold_samples) << QString();
    // The pose is replaced by the edge codes, but the spare is still mapped from the aperture, so
    // its NaN has to be reported.
    QTest::newRow("edge motion, nan aperture") << true << with(rest, {{"aperture", not_a_number}})
                                               << quint64(1) << QString("not a number: aperture");
}

void tst_Freed::stream() {
    QFETCH(bool, edge_motion);
    QFETCH(Values, values);
    QFETCH(quint64, sample_index);
    QFETCH(QString, adjustment);
    // The stream gets its camera, mapping and kind of motion once; each sample then brings only
    // its values and index.
    wire::freed::FreedStream stream(7, mapping_named("12bit-iris"), edge_motion);
    QCOMPARE(stream.name(), std::string_view("freed"));
    // Zero, as the stream sends nothing apart from its samples.
    QCOMPARE(stream.constants_interval_ns(), std::int64_t(0));
    wire::SampleInput input;
    input.values = values;
    input.index = sample_index;
    // Asks for the meaning along with the bytes, since it is compared below.
    const wire::Encoded encoded = stream.sample(input, wire::Meaning::include);
    QCOMPARE(encoded.datagrams.size(), std::size_t(1));
    QCOMPARE(encoded.datagrams.front().size(), wire::freed::message_size);
    QCOMPARE(QString::fromStdString(encoded.adjustment), adjustment);
    const wire::Decoded decoded = wire::freed::decode(encoded.datagrams.front());
    const auto* observation = std::get_if<wire::Observation>(&decoded);
    QVERIFY2(observation, qPrintable(describe(decoded)));
    // An exact comparison, so the meaning has to be computed from the rounded message fields and
    // not from the input values.
    check_same(*observation, encoded.meaning);
    QCOMPARE(observation->identity.text(), std::string("7"));
}

void tst_Freed::profiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("port");
    QTest::addColumn<uint>("zoom_lo");
    QTest::addColumn<uint>("zoom_hi");
    QTest::addColumn<uint>("focus_lo");
    QTest::addColumn<uint>("focus_hi");
    QTest::addColumn<QString>("spare");

    // The hi end 0x10000 is one more than 16 bits can hold; it fits because the field has 24.
    // Numbers are spelled out here so that a changed profile fails the test.
    QTest::newRow("generic") << "generic" << 40000 << 0U << 0x10000U << 0U << 0x10000U << "zero";
    QTest::newRow("12bit-iris") << "12bit-iris" << 1111 << 0x555U << 0xFFFU << 0x555U << 0xFFFU
                                << "iris12";
    QTest::newRow("fnumber") << "fnumber" << 52380 << 0U << 0x7AC0U << 0x1000U << 0xF000U
                             << "fnumber";
    QTest::newRow("16bit-quality")
        << "16bit-quality" << 8001 << 0U << 0xFFFFU << 0U << 0xFFFFU << "quality";
    QTest::newRow("24bit") << "24bit" << 6301 << 0U << 0xFFFFFFU << 0U << 0xFFFFFFU << "zero";
}

void tst_Freed::profiles() {
    QFETCH(QString, name);
    QFETCH(int, port);
    QFETCH(uint, zoom_lo);
    QFETCH(uint, zoom_hi);
    QFETCH(uint, focus_lo);
    QFETCH(uint, focus_hi);
    QFETCH(QString, spare);
    const std::optional<wire::freed::Profile> profile =
        wire::freed::profile_named(name.toStdString());
    QVERIFY(profile);
    QCOMPARE(profile->default_port, port);
    QCOMPARE(profile->zoom, (wire::freed::EncoderRange{zoom_lo, zoom_hi}));
    QCOMPARE(profile->focus, (wire::freed::EncoderRange{focus_lo, focus_hi}));
    QCOMPARE(QString::fromUtf8(wire::freed::name_of(profile->spare).data()), spare);
    const wire::freed::Mapping mapping = wire::freed::mapping_of(*profile);
    // The mapping must take over the profile's range and spare, and fill in the lens limits, which
    // a profile's expected row does not list.
    QCOMPARE(mapping.zoom, profile->zoom);
    QCOMPARE(mapping.spare, profile->spare);
    QCOMPARE(mapping.foclen, (core::ChannelLimits{10.0, 100.0}));
    QCOMPARE(mapping.focdist, (core::ChannelLimits{1.0, 10000.0}));
    QCOMPARE(wire::freed::default_profile.name, std::string_view("generic"));
    // Names match exactly: another case, a trailing space, an empty name and a mere prefix all
    // find nothing.
    for (const std::string_view other : {"Generic", "generic ", "", "12bit"}) {
        QVERIFY(!wire::freed::profile_named(other));
    }
}

void tst_Freed::parseRange_data() {
    // Bytes and not a QString, because one row holds control bytes and 0xff that must reach the
    // parser unchanged.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("lo");
    QTest::addColumn<uint>("hi");
    QTest::addColumn<QString>("reason");  // empty for a good range

    const auto good = [](const char* name, const char* text, uint lo, uint hi) {
        QTest::newRow(name) << QByteArray(text) << lo << hi << QString();
    };
    const auto bad = [](const char* name, const QByteArray& text, const char* reason) {
        QTest::newRow(name) << text << 0U << 0U << QString(reason);
    };
    good("decimal", "0:65536", 0, 0x10000);
    good("hexadecimal", "0x555:0xFFF", 0x555, 0xFFF);
    good("upper-case prefix, lower-case digits", "0X1f:0xabc", 0x1F, 0xABC);
    good("mixed bases", "4096:0xF000", 0x1000, 0xF000);
    // A LO above HI is accepted and kept in that order, as it is how an inverted encoder is
    // described.
    good("reversed", "0xFFF:0x555", 0xFFF, 0x555);
    good("the whole 24 bits", "0:16777215", 0, 0xFFFFFF);
    good("leading zeros", "007:0x00ff", 7, 0xFF);
    good("empty span", "5:5", 5, 5);
    bad("no colon", "4096", "\"4096\" has no ':' between LO and HI");
    bad("empty", "", "\"\" has no ':' between LO and HI");
    // 0x1000000 is 2^24, one above the largest count; the next row has the same number in decimal
    // on the other side.
    bad("HI beyond 24 bits", "0:0x1000000", "HI \"0x1000000\" is above 0xFFFFFF");
    bad("LO beyond 24 bits", "16777216:0", "LO \"16777216\" is above 0xFFFFFF");
    // More digits than a 64-bit integer can hold must give the same refusal as any number that is
    // too large, not a wrapped value that happens to fit.
    bad("beyond 64 bits", "0:99999999999999999999999",
        "HI \"99999999999999999999999\" is above 0xFFFFFF");
    // A sign gets its own message, for plus as well as minus, and is not lumped in with text that
    // is no number.
    bad("negative", "-1:5", "LO \"-1\" has a sign; LO lies in 0..0xFFFFFF");
    bad("plus sign", "0:+5", "HI \"+5\" has a sign; HI lies in 0..0xFFFFFF");
    bad("letters", "abc:1", "LO \"abc\" is not a decimal or 0x-hexadecimal number");
    bad("empty HI", "1:", "HI \"\" is not a decimal or 0x-hexadecimal number");
    bad("empty LO", ":1", "LO \"\" is not a decimal or 0x-hexadecimal number");
    bad("bare prefix", "0x:1", "LO \"0x\" is not a decimal or 0x-hexadecimal number");
    // Hexadecimal digits need the 0x prefix; they are not guessed from the letters.
    bad("hex digits without prefix", "ff:1", "LO \"ff\" is not a decimal or 0x-hexadecimal number");
    bad("space", "1: 2", "HI \" 2\" is not a decimal or 0x-hexadecimal number");
    // The text splits at the first colon, so the rest, with its own colon, becomes HI and is
    // refused there.
    bad("second colon", "1:2:3", "HI \"2:3\" is not a decimal or 0x-hexadecimal number");
    bad("fraction", "1.5:2", "LO \"1.5\" is not a decimal or 0x-hexadecimal number");
    // The refusal quotes the input with unprintable bytes escaped, so that an option's text cannot
    // send control sequences to a terminal.
    bad("control bytes", QByteArray("1:\x1b[2J\xff"),
        "HI \"\\x1b[2J\\xff\" is not a decimal or 0x-hexadecimal number");
}

void tst_Freed::parseRange() {
    QFETCH(QByteArray, text);
    QFETCH(uint, lo);
    QFETCH(uint, hi);
    QFETCH(QString, reason);
    const auto parsed = wire::freed::parse_range(view(text));
    if (reason.isEmpty()) {
        const auto* range = std::get_if<wire::freed::EncoderRange>(&parsed);
        // The text is fetched only when there is no range, since std::get would throw on a result
        // that holds one.
        QVERIFY2(range, range ? "" : std::get<std::string>(parsed).c_str());
        QCOMPARE(*range, (wire::freed::EncoderRange{lo, hi}));
        return;
    }
    const auto* refusal = std::get_if<std::string>(&parsed);
    QVERIFY(refusal);
    // The whole message is compared, as it must name the end that is wrong and quote what was
    // given.
    QCOMPARE(QString::fromStdString(*refusal), reason);
    QVERIFY(printable(*refusal));
}

void tst_Freed::parseSpare_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");  // empty for a good name

    // Runs over the library's own list, so a name added there is tested without a new row here.
    for (const std::string_view name : wire::freed::spare_names) {
        QTest::newRow(name.data()) << QByteArray(name.data(), int(name.size())) << QString();
    }
    // Shared by the refusals below. It spells out the accepted names, so a new spare name means
    // changing this text too.
    const char* const listed = " is not a spare: zero, iris12, fnumber or quality";
    QTest::newRow("upper case") << QByteArray("Zero") << QString("\"Zero\"") + listed;
    QTest::newRow("empty") << QByteArray() << QString("\"\"") + listed;
    // A profile and its spare have different names: 12bit-iris uses iris12.
    QTest::newRow("a profile's name")
        << QByteArray("12bit-iris") << QString("\"12bit-iris\"") + listed;
    // A newline is quoted as \n, where bytes without a short form, as in the range rows, appear as
    // \x and two digits.
    QTest::newRow("control bytes") << QByteArray("iris\n12") << QString("\"iris\\n12\"") + listed;
}

void tst_Freed::parseSpare() {
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const auto parsed = wire::freed::parse_spare(view(text));
    if (reason.isEmpty()) {
        const auto* spare = std::get_if<wire::freed::Spare>(&parsed);
        QVERIFY(spare);
        // The parsed spare must give back the name it was parsed from, so names and values match
        // one to one.
        QCOMPARE(bytes(wire::freed::name_of(*spare)), text);
        QCOMPARE(wire::freed::spare_named(view(text)), std::optional<wire::freed::Spare>(*spare));
        return;
    }
    const auto* refusal = std::get_if<std::string>(&parsed);
    QVERIFY(refusal);
    QCOMPARE(QString::fromStdString(*refusal), reason);
    // The plain lookup must refuse what the parser refuses; the two differ only in whether a
    // reason comes with it.
    QVERIFY(!wire::freed::spare_named(view(text)));
}

// Supplies main() with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_Freed)
#include "tst_freed.moc"
