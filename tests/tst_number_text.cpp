// The text format's number text, as receivers read it, and the value display's text.
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "wire/text/NumberText.h"

namespace {

// QCOMPARE can print a QByteArray when a comparison fails. The length is passed explicitly, so the
// conversion does not stop at a NUL byte.
QByteArray bytes(const std::string& text) { return QByteArray(text.data(), int(text.size())); }

// memcpy copies the representation without breaking the aliasing rules. Any 64-bit pattern is
// accepted, so the result may be a NaN, an infinity or a subnormal, and callers must filter out
// what they cannot use.
double from_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Comparing bits is stricter than ==, which takes -0.0 and 0.0 for equal.
std::uint64_t to_bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// Two slots compare fixed rows with exact text, and the third checks properties over random
// doubles. Qt Test runs a slot once for each row that the `_data` slot of the same name adds.
class tst_NumberText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numberText_data();
    void numberText();
    void numberTextIsShortestRoundTrip();
    void fixedText_data();
    void fixedText();
};

void tst_NumberText::numberText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    const double inf = std::numeric_limits<double>::infinity();

    QTest::newRow("zero") << 0.0 << QByteArray("0.0");
    QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QByteArray("nan");
    // Negating a NaN flips its sign bit, and the text must not show it.
    QTest::newRow("negative nan") << -std::numeric_limits<double>::quiet_NaN() << QByteArray("nan");
    QTest::newRow("inf") << inf << QByteArray("inf");
    QTest::newRow("-inf") << -inf << QByteArray("-inf");
    QTest::newRow("integral") << 30.0 << QByteArray("30.0");
    QTest::newRow("ten thousand") << 10000.0 << QByteArray("10000.0");
    QTest::newRow("hundred thousand") << 100000.0 << QByteArray("100000.0");
    QTest::newRow("negative integral") << -45.0 << QByteArray("-45.0");
    QTest::newRow("chip x") << 9.6 << QByteArray("9.6");
    QTest::newRow("chip y") << 5.4 << QByteArray("5.4");
    QTest::newRow("small fraction") << 0.01 << QByteArray("0.01");
    QTest::newRow("half") << 0.5 << QByteArray("0.5");
    QTest::newRow("tie-free sum") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
    QTest::newRow("negative cosine") << -0.7071067811865476 << QByteArray("-0.7071067811865476");
    // Doubles of this size are 0.25 apart, so the literal is stored as 1234567890123456.75. Both
    // .7 and .8 would read back as that value, and .8 is the one expected.
    QTest::newRow("sixteen digits") << 1234567890123456.7 << QByteArray("1234567890123456.8");
    // Boundaries of the positional form: exponents -4 and 15 inside, -5 and 16 outside.
    QTest::newRow("1e-4") << 0.0001 << QByteArray("0.0001");
    QTest::newRow("1.2345e-4") << 0.00012345 << QByteArray("0.00012345");
    QTest::newRow("just below 1e-4") << 9.999e-05 << QByteArray("9.999e-05");
    QTest::newRow("1e-5") << 0.00001 << QByteArray("1e-05");
    QTest::newRow("2.5e-5") << 2.5e-05 << QByteArray("2.5e-05");
    QTest::newRow("-1e-7") << -1e-07 << QByteArray("-1e-07");
    QTest::newRow("1e15") << 1e15 << QByteArray("1000000000000000.0");
    QTest::newRow("largest below 1e16") << 9999999999999998.0 << QByteArray("9999999999999998.0");
    QTest::newRow("1e16") << 1e16 << QByteArray("1e+16");
    QTest::newRow("1.5e16") << 1.5e16 << QByteArray("1.5e+16");
    QTest::newRow("2^60") << std::ldexp(1.0, 60) << QByteArray("1.152921504606847e+18");
    QTest::newRow("1e22") << 1e22 << QByteArray("1e+22");
    QTest::newRow("1e100") << 1e100 << QByteArray("1e+100");
    QTest::newRow("1e-100") << 1e-100 << QByteArray("1e-100");
    QTest::newRow("sin(pi)") << 1.2246467991473532e-16 << QByteArray("1.2246467991473532e-16");
    QTest::newRow("max") << std::numeric_limits<double>::max()
                         << QByteArray("1.7976931348623157e+308");
    // The value is about 4.94e-324, but the single digit 5 already reads back as it, so no more
    // digits may appear.
    QTest::newRow("min subnormal")
        << std::numeric_limits<double>::denorm_min() << QByteArray("5e-324");
}

void tst_NumberText::numberText() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(bytes(wire::text::number_text(value)), text);
}

// Over many random bit patterns: the text reads back as the same double, no text with fewer
// significant digits does, and the layout follows the exponent's range.
void tst_NumberText::numberTextIsShortestRoundTrip() {
    // The fixed seed gives the same patterns on every run, so a failure can be repeated.
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 200000; ++i) {
        const double value = from_bits(random());
        // NaN and the infinities have no digits to count, and a zero would be stripped to an empty
        // digit string below.
        if (!std::isfinite(value) || value == 0.0) {
            continue;
        }
        const std::string text = wire::text::number_text(value);
        QVERIFY2(to_bits(std::strtod(text.c_str(), nullptr)) == to_bits(value), text.c_str());

        const std::size_t e = text.find('e');
        std::string mantissa = text.substr(0, e);
        std::string digits;
        for (char c : mantissa) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
        // Leading zeros only place the point: "0.00012345" gives 000012345, which becomes 12345.
        digits.erase(0, digits.find_first_not_of('0'));
        // In positional text the trailing zeros are padding, as "30.0" has one significant digit.
        // With an exponent they are kept, so a needless zero as in "1.0e+16" counts as a digit and
        // fails the next check.
        if (e == std::string::npos) {
            digits.erase(digits.find_last_not_of('0') + 1);
        }
        const int significant = int(digits.size());
        if (significant > 1) {
            char shorter[64];
            // %e prints one digit before the point, so a precision of `significant - 2` gives one
            // digit fewer in total. For 0.30000000000000004, 17 digits become 16, which read back
            // as 0.3.
            std::snprintf(shorter, sizeof shorter, "%.*e", significant - 2, value);
            QVERIFY2(std::strtod(shorter, nullptr) != value, text.c_str());
        }

        const double magnitude = std::fabs(value);
        if (magnitude >= 1e-4 && magnitude < 1e16) {
            QVERIFY2(e == std::string::npos, text.c_str());
            const std::size_t point = text.find('.');
            // A digit must follow the point, so "30." would fail where "30.0" passes.
            QVERIFY2(point != std::string::npos && point + 1 < text.size(), text.c_str());
        } else {
            QVERIFY2(e != std::string::npos, text.c_str());
            QVERIFY2(text[e + 1] == '+' || text[e + 1] == '-', text.c_str());
            // The exponent has at least two digits: in "1e-05" the e is at 1 and the size is 5,
            // which leaves 2.
            QVERIFY2(text.size() - (e + 2) >= 2, text.c_str());
        }
    }
}

void tst_NumberText::fixedText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0.0 << QByteArray("  0.000000");
    QTest::newRow("negative zero") << -0.0 << QByteArray(" -0.000000");
    QTest::newRow("negative") << -0.7071067811865476 << QByteArray(" -0.707107");
    // The double nearest to 0.0000005 lies just below it, so six decimals round down to zero.
    QTest::newRow("rounds the binary value") << 0.0000005 << QByteArray("  0.000000");
    QTest::newRow("rounds up") << 0.0000015 << QByteArray("  0.000002");
    QTest::newRow("exactly ten") << 100.0 << QByteArray("100.000000");
    // The width of ten is a minimum that pads on the left; this text takes 12 characters and keeps
    // them all.
    QTest::newRow("wider than ten, not cut") << 10000.0 << QByteArray("10000.000000");
    QTest::newRow("widest limit") << -100000.0 << QByteArray("-100000.000000");
    QTest::newRow("tiny") << 1.2246467991473532e-16 << QByteArray("  0.000000");
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QByteArray("       nan");
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << QByteArray("      -inf");
}

void tst_NumberText::fixedText() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(bytes(wire::text::fixed_text(value)), text);
}

// The test needs no GUI, so it runs on a QCoreApplication. The .moc is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_NumberText)
#include "tst_number_text.moc"
