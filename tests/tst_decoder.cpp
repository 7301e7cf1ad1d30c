// The strict decoder: whatever the encoder writes reads back exactly, and everything else is
// refused with the kind of fault named and its bytes escaped.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Datagram.h"
#include "DatagramDecoder.h"

namespace {

using Values = std::array<double, channel_count>;

// memcpy is the defined way to read a double's bits as an integer; a pointer cast would break the
// aliasing rules. The integer sets 0.0 and -0.0 apart, which == does not.
std::uint64_t to_bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double from_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Equal as the wire sees them: the same bits, or both NaN (the text drops a NaN's sign).
bool same(double a, double b) {
    // A plain == would be wrong both ways here: 0.0 == -0.0 is true although the texts differ, and
    // NaN == NaN is false.
    return (std::isnan(a) && std::isnan(b)) || to_bits(a) == to_bits(b);
}

// Each entry of `channels` holds a pointer to a member of TrackingFrame, so values[i] lands in the
// field that channels[i] names. Values therefore follow the order of `channels`, not that of the
// wire.
void set_channels(TrackingFrame& frame, const Values& values) {
    for (std::size_t i = 0; i < channel_count; ++i) {
        frame.*channels[i].field = values[i];
    }
}

Values uniform(double value) {
    Values values;
    values.fill(value);
    return values;
}

// The length is passed on explicitly, so NUL bytes inside the text survive; building from a bare
// pointer would stop at the first one.
QByteArray bytes(std::string_view text) { return QByteArray(text.data(), int(text.size())); }

// Hands the decoder the full size, as the rows below put NULs in the middle of a datagram and the
// decoder has to see what follows them.
datagram::Decoded decode(const QByteArray& datagram) {
    return datagram::decode(std::string_view(datagram.constData(), std::size_t(datagram.size())));
}

// Checks that the parameters message of `values` and `counter` reads back as them.
void check_parameters_round_trip(const Values& values, std::uint64_t counter) {
    // QFAIL, QCOMPARE and QVERIFY2 return from this helper only, not from the test that called it.
    // A caller that goes on afterwards, such as a loop, must ask QTest::currentTestFailed()
    // itself.
    TrackingFrame frame;
    set_channels(frame, values);
    const std::string message = datagram::parameters_message(frame, counter);
    const datagram::Decoded decoded = datagram::decode(message);
    const auto* parameters = std::get_if<datagram::ParametersMessage>(&decoded);
    if (!parameters) {
        QFAIL(qPrintable(bytes(message) +
                         " refused: " + bytes(std::get<datagram::DecodeError>(decoded).detail)));
    }
    QCOMPARE(parameters->counter, counter);
    for (std::size_t i = 0; i < channel_count; ++i) {
        // Compared by bits because QCOMPARE accepts doubles that are merely close, and a digit
        // lost in the text would slip through.
        QVERIFY2(same(parameters->values[i], values[i]), channels[i].name.data());
    }
}

// Sixteen items parted by single spaces: the type, a fixed 1, thirteen numbers and the counter.
// The malformed rows count on this layout: item 5 is a number, item 16 the counter, and cutting
// the last two characters removes exactly one item.
const char* const valid_parameters =
    "PA 1 0.0 0.0 0.0 0.0 0.0 0.0 30.0 0.0 0.0 0.01 0.0 100.0 1.0 0";
// Eleven items, of which 8 and 9 are the chip sizes. The rows below change items 2, 8 and 11 by
// position, so a change of layout here must be carried over to them.
const char* const valid_constants = "CA 1920 1080 0 0 0 0 9.6 5.4 0 0";

// The prefix is six bytes with its own NUL, hence the explicit length: without it the literal
// would end after DMC01. The closing NUL is added here, so `message` comes without one.
QByteArray wire(const QByteArray& message) {
    return QByteArray("DMC01\0", 6) + message + QByteArray(1, '\0');
}

// The valid parameters message with item `item` (1-based) replaced.
QByteArray parameters_with(int item, const QByteArray& text) {
    // `item` counts from 1, as the decoder's details do, so item 5 is items[4]. It must lie within
    // the message, and a space in `text` would shift the items after it.
    QList<QByteArray> items = QByteArray(valid_parameters).split(' ');
    items[item - 1] = text;
    return wire(items.join(' '));
}

QByteArray constants_with(int item, const QByteArray& text) {
    QList<QByteArray> items = QByteArray(valid_constants).split(' ');
    items[item - 1] = text;
    return wire(items.join(' '));
}

}  // namespace

// Lets Values be a column type for addColumn and QFETCH. It has to stand at global scope, and the
// alias is needed because the comma in std::array<double, channel_count> would split the macro's
// argument.
Q_DECLARE_METATYPE(Values)

class tst_Decoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs these slots in the order declared, and calls a test once for each row that the
    // slot of the same name ending in _data sets up.
    void parametersRoundTrip_data();
    void parametersRoundTrip();
    void randomFramesRoundTrip();
    void constantsRoundTrip_data();
    void constantsRoundTrip();
    void valuesAreKeyedLikeChannels();
    void malformation_data();
    void malformation();
};

void tst_Decoder::parametersRoundTrip_data() {
    QTest::addColumn<Values>("values");
    QTest::addColumn<quint64>("counter");
    const double inf = std::numeric_limits<double>::infinity();

    Values defaults;
    const TrackingFrame frame;
    for (std::size_t i = 0; i < channel_count; ++i) {
        defaults[i] = frame.*channels[i].field;
    }
    QTest::newRow("record defaults") << defaults << quint64(0);
    QTest::newRow("zeros") << uniform(0.0) << quint64(1);
    QTest::newRow("negative zeros") << uniform(-0.0) << quint64(10);
    // 2^64 - 1, the last counter that fits; the malformed rows hold the number one above it.
    QTest::newRow("largest counter") << uniform(0.0) << quint64(18446744073709551615ULL);
    QTest::newRow("nan") << uniform(std::numeric_limits<double>::quiet_NaN()) << quint64(7);
    QTest::newRow("inf") << uniform(inf) << quint64(8);
    QTest::newRow("-inf") << uniform(-inf) << quint64(9);
    QTest::newRow("near a zero crossing") << uniform(1.2246467991473532e-16) << quint64(99);
    // The lower switch of notation lies between this row and the next: 0.00001 has to be written
    // 1e-05, while 0.0001 keeps its point.
    QTest::newRow("just outside positional") << uniform(1e-05) << quint64(100);
    QTest::newRow("just inside positional") << uniform(0.0001) << quint64(101);
    QTest::newRow("1e16") << uniform(1e16) << quint64(102);
    // Doubles of this size are 2 apart, so this is the direct neighbour of 1e16 in the row above.
    QTest::newRow("largest below 1e16") << uniform(9999999999999998.0) << quint64(103);
    QTest::newRow("max") << uniform(std::numeric_limits<double>::max()) << quint64(104);
    QTest::newRow("smallest subnormal")
        << uniform(-std::numeric_limits<double>::denorm_min()) << quint64(105);
    // Every channel gets a different value, so one read into another's place shows up, which the
    // uniform rows cannot reveal. 0.1 + 0.2 is 0.30000000000000004 and needs all 17 digits.
    Values mixed{-0.7071067811865476,
                 0.1 + 0.2,
                 1234567890123456.7,
                 -45.0,
                 2.5e-05,
                 1e100,
                 -1e-100,
                 0.01,
                 -0.01,
                 5.4,
                 10000.0,
                 1e15,
                 -1e-07};
    QTest::newRow("mixed") << mixed << quint64(123456789);
}

void tst_Decoder::parametersRoundTrip() {
    QFETCH(Values, values);
    QFETCH(quint64, counter);
    check_parameters_round_trip(values, counter);
}

// Random bit patterns cover every exponent and digit count; random wave points cover what
// the simulator writes.
void tst_Decoder::randomFramesRoundTrip() {
    // The fixed seed makes the engine draw the same numbers on each run, so a failing frame comes
    // back when the test is run again.
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> wave(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        Values values;
        for (double& value : values) {
            // Even rounds take any 64 bits as a double, NaNs, infinities and subnormals included;
            // odd rounds take a product that stays within 45 of zero.
            value = i % 2 == 0 ? from_bits(random()) : 45.0 * wave(random) * wave(random);
        }
        // The shift runs from 0 to 63, so counters range from the full 64 bits down to a single
        // bit, 0 or 1, and vary in their number of digits.
        check_parameters_round_trip(values, random() >> (i % 64));
        // Stops at the first bad frame; otherwise the loop would go on after the helper's early
        // return and could report thousands more.
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}

void tst_Decoder::constantsRoundTrip_data() {
    QTest::addColumn<double>("chip_size_x");
    QTest::addColumn<double>("chip_size_y");
    QTest::newRow("record chip") << 9.6 << 5.4;
    QTest::newRow("zero and exponent") << 0.0 << 2.5e-05;
    QTest::newRow("nan and -inf") << std::numeric_limits<double>::quiet_NaN()
                                  << -std::numeric_limits<double>::infinity();
}

void tst_Decoder::constantsRoundTrip() {
    QFETCH(double, chip_size_x);
    QFETCH(double, chip_size_y);
    TrackingFrame frame;
    frame.chip_size_x = chip_size_x;
    frame.chip_size_y = chip_size_y;
    // The encoded string is a temporary that is gone after this statement; what is checked below
    // are doubles held in the result itself.
    const datagram::Decoded decoded = datagram::decode(datagram::constants_message(frame));
    const auto* constants = std::get_if<datagram::ConstantsMessage>(&decoded);
    QVERIFY(constants);
    QVERIFY(same(constants->chip_size_x, chip_size_x));
    QVERIFY(same(constants->chip_size_y, chip_size_y));
}

// The wire has an order of its own; decoded values stand in the order of `channels`.
void tst_Decoder::valuesAreKeyedLikeChannels() {
    // The text is written by hand rather than encoded: an encoder and a decoder that shared the
    // same wrong order would still pass the round trips.
    const datagram::Decoded decoded =
        decode(wire("PA 1 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 13.0 42"));
    const auto* parameters = std::get_if<datagram::ParametersMessage>(&decoded);
    QVERIFY(parameters);
    // The seventh number on the wire stands at index 10, and the tenth and eleventh move up to 6
    // and 7; the others keep their places.
    const Values expected{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 10.0, 11.0, 8.0, 9.0, 7.0, 12.0, 13.0};
    for (std::size_t i = 0; i < channel_count; ++i) {
        QCOMPARE(parameters->values[i], expected[i]);
    }
    QCOMPARE(parameters->values[channel_index("foclen")], 7.0);
    QCOMPARE(parameters->counter, std::uint64_t(42));
}

void tst_Decoder::malformation_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("detail");  // a part of the detail

    const QByteArray valid = wire(valid_parameters);
    QTest::newRow("empty") << QByteArray() << QByteArray("bad_prefix")
                           << QByteArray("begins with \"\"");
    QTest::newRow("other version")
        << QByteArray("DMC02\0PA\0", 9) << QByteArray("bad_prefix") << QByteArray("\"DMC02\\x00\"");
    QTest::newRow("prefix without NUL")
        << QByteArray("DMC01 PA 1") << QByteArray("bad_prefix") << QByteArray("\"DMC01 \"");
    // The NUL within the prefix is still there but does not count as the end, so the fault is
    // missing_nul and not trailing_bytes.
    QTest::newRow("no final NUL") << valid.left(valid.size() - 1) << QByteArray("missing_nul")
                                  << QByteArray("no NUL");
    QTest::newRow("a second NUL") << valid + QByteArray(1, '\0') << QByteArray("trailing_bytes")
                                  << QByteArray("followed by \"\\x00\"");
    QTest::newRow("text after the NUL")
        << valid + "xy" << QByteArray("trailing_bytes") << QByteArray("\"xy\"");
    // The message ends at its first NUL. What follows is reported as trailing, the closing NUL
    // included, before the items are counted.
    QTest::newRow("NUL inside") << wire(QByteArray("PA 1 0.0\0 0.0", 13))
                                << QByteArray("trailing_bytes") << QByteArray("\" 0.0\\x00\"");
    QTest::newRow("unknown type") << wire("XY 1") << QByteArray("unknown_type")
                                  << QByteArray("\"XY\"");
    QTest::newRow("lower-case type") << wire(QByteArray(valid_parameters).toLower())
                                     << QByteArray("unknown_type") << QByteArray("\"pa\"");
    QTest::newRow("empty message") << wire("") << QByteArray("unknown_type") << QByteArray("\"\"");
    QTest::newRow("control bytes in type")
        << wire("P\x1b[2J\xff") << QByteArray("unknown_type") << QByteArray("\"P\\x1b[2J\\xff\"");
    QTest::newRow("doubled space") << wire(QByteArray(valid_parameters).replace("PA 1", "PA  1"))
                                   << QByteArray("bad_separator") << QByteArray("item 2 is empty");
    // The space opens an empty item 17. The count is wrong too, but the empty item is the fault
    // reported.
    QTest::newRow("trailing space")
        << wire(QByteArray(valid_parameters) + ' ') << QByteArray("bad_separator")
        << QByteArray("item 17 is empty");
    // Only a space parts items, so "1.0\t0" is a single item and 15 are left.
    QTest::newRow("tab as separator")
        << wire(QByteArray(valid_parameters).replace(" 1.0 0", " 1.0\t0"))
        << QByteArray("wrong_item_count") << QByteArray("PA has 15 items, not 16");
    QTest::newRow("PA one item short")
        << wire(QByteArray(valid_parameters).chopped(2)) << QByteArray("wrong_item_count")
        << QByteArray("PA has 15 items, not 16");
    QTest::newRow("PA one item over")
        << wire(QByteArray(valid_parameters) + " 0") << QByteArray("wrong_item_count")
        << QByteArray("PA has 17 items, not 16");
    QTest::newRow("CA one item short")
        << wire(QByteArray(valid_constants).chopped(2)) << QByteArray("wrong_item_count")
        << QByteArray("CA has 10 items, not 11");
    QTest::newRow("PA version") << parameters_with(2, "2") << QByteArray("wrong_fixed_item")
                                << QByteArray("item 2 is \"2\", not \"1\"");
    QTest::newRow("CA width") << constants_with(2, "1921") << QByteArray("wrong_fixed_item")
                              << QByteArray("item 2 is \"1921\", not \"1920\"");
    // Fixed items are compared as text: 0.0 equals 0 as a number and is refused all the same.
    QTest::newRow("CA last zero as number")
        << constants_with(11, "0.0") << QByteArray("wrong_fixed_item")
        << QByteArray("item 11 is \"0.0\", not \"0\"");
    // Two refusals meet here. Text that does not read as a double at all is one; the other is text
    // that reads but is not the encoder's own spelling, as "30" reads as 30, which is written
    // "30.0". The row for ".5" leaves open which of them applies.
    const struct {
        const char* name;
        const char* text;
        const char* detail;
    } numbers[] = {
        {"integral without point", "30", "\"30\" is not written as \"30.0\""},
        {"trailing zero", "30.00", "\"30.00\" is not written as \"30.0\""},
        {"fraction trailing zero", "0.10", "\"0.10\" is not written as \"0.1\""},
        {"plus sign", "+1.0", "\"+1.0\" does not read as a double"},
        {"bare point", ".5", "\".5\""},
        {"one-digit exponent", "1e-5", "\"1e-5\" is not written as \"1e-05\""},
        {"upper-case exponent", "1E-05", "\"1E-05\" is not written as \"1e-05\""},
        {"positional below 1e-4", "0.00001", "\"0.00001\" is not written as \"1e-05\""},
        {"exponent form inside positional", "1e+15",
         "\"1e+15\" is not written as \"1000000000000000.0\""},
        {"three-digit small exponent", "1.2246467991473532e-016",
         "\"1.2246467991473532e-016\" is not written as \"1.2246467991473532e-16\""},
        {"more digits than needed", "0.3000000000000000444",
         "\"0.3000000000000000444\" is not written as \"0.30000000000000004\""},
        {"negative zero without point", "-0", "\"-0\" is not written as \"-0.0\""},
        {"upper-case nan", "NaN", "\"NaN\" is not written as \"nan\""},
        {"signed nan", "-nan", "\"-nan\" is not written as \"nan\""},
        {"infinity spelt out", "infinity", "\"infinity\" is not written as \"inf\""},
        {"hexadecimal", "0x1p3", "\"0x1p3\" does not read as a double"},
        {"beyond double", "1e400", "\"1e400\" does not read as a double"},
        {"letters", "abc", "\"abc\" does not read as a double"},
        {"escape in a number", "0.\x1b[0", "\"0.\\x1b[0\" does not read as a double"},
    };
    for (const auto& number : numbers) {
        QTest::newRow(number.name) << parameters_with(5, number.text) << QByteArray("bad_number")
                                   << QByteArray("item 5 ") + number.detail;
    }
    QTest::newRow("chip size with trailing zero")
        << constants_with(8, "9.60") << QByteArray("bad_number") << QByteArray("item 8 \"9.60\"");
    // A counter has one spelling only: digits, no sign, no leading zero. A lone 0 is valid, as in
    // the template, but 00 is not. The last row is 2^64, one too many for 64 bits.
    const struct {
        const char* name;
        const char* text;
        const char* detail;
    } counters[] = {
        {"plus sign", "+5", "\"+5\" has a sign"},
        {"minus sign", "-1", "\"-1\" has a sign"},
        {"leading zero", "05", "\"05\" has a leading zero"},
        {"two zeros", "00", "\"00\" has a leading zero"},
        {"letter", "5a", "\"5a\" is not decimal digits"},
        {"number text", "1.0", "\"1.0\" is not decimal digits"},
        {"beyond 64 bits", "18446744073709551616",
         "\"18446744073709551616\" does not fit in 64 bits"},
    };
    for (const auto& counter : counters) {
        // The word in front keeps the row names apart, since "plus sign" is in both tables.
        QTest::newRow(qPrintable(QString("counter ") + counter.name))
            << parameters_with(16, counter.text) << QByteArray("bad_counter")
            << QByteArray("item 16 ") + counter.detail;
    }
}

void tst_Decoder::malformation() {
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, detail);
    const datagram::Decoded decoded = decode(datagram);
    const auto* error = std::get_if<datagram::DecodeError>(&decoded);
    QVERIFY(error);
    QCOMPARE(bytes(datagram::malformation_name(error->kind)), kind);
    QVERIFY2(bytes(error->detail).contains(detail), error->detail.c_str());
    // The detail has to be printable ASCII throughout, so that bytes such as the ESC in the rows
    // above cannot reach a terminal raw. A byte like 0xff fails whether char is signed or not: it
    // is either negative or above 0x7e.
    for (const char c : error->detail) {
        QVERIFY2(c >= 0x20 && c < 0x7f, error->detail.c_str());
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Decoder)
#include "tst_decoder.moc"
