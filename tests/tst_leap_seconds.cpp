// TAI − UTC from a leap-second list as tzdata installs it: the count for a day, the list's
// expiry, and a one-line reason for a list that is missing or malformed.
#include <QTest>

#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <variant>

#include "LeapSecondLists.h"
#include "core/TaiOffset.h"

namespace {

constexpr qint64 day_1972 = 63'072'000;     // 1972-01-01T00:00:00Z, the first step (10 s)
constexpr qint64 day_2017 = 1'483'228'800;  // 2017-01-01T00:00:00Z, the latest step (37 s)
constexpr qint64 a_day_in_2010 = 1'262'304'000;
constexpr qint64 a_day_in_2026 = 1'797'465'600;  // 2026-12-17
constexpr qint64 expiry_2026 = 1'782'604'800;    // 2026-06-28, as tzdata 2025b's list
constexpr qint64 expiry_2030 = 1'893'456'000;

const QByteArray current = leap_second_list(expiry_2030);

std::string reason_of(const std::variant<core::TaiOffset, std::string>& offset) {
    const auto* reason = std::get_if<std::string>(&offset);
    return reason ? *reason : std::string();
}

}  // namespace

class tst_LeapSeconds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countForTheDay_data();
    void countForTheDay();
    void systemListAgrees();
};

void tst_LeapSeconds::countForTheDay_data() {
    QTest::addColumn<QByteArray>("list");  // null: no file at all
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("count");     // -1: refused
    QTest::addColumn<QString>("message");  // in the reason or the caveat; empty: no caveat

    QTest::newRow("today") << current << a_day_in_2026 << qint64(37) << QString();
    QTest::newRow("between two steps") << current << a_day_in_2010 << qint64(10) << QString();
    QTest::newRow("the second a step takes effect")
        << current << day_2017 << qint64(37) << QString();
    QTest::newRow("the second before it") << current << day_2017 - 1 << qint64(10) << QString();
    QTest::newRow("expired: the latest count, with a caveat")
        << leap_second_list(expiry_2026) << a_day_in_2026 << qint64(37)
        << "expired on 2026-06-28; TAI-UTC is taken as its latest count, 37 s";
    QTest::newRow("comments, blank lines and CR LF ends")
        << QByteArray("# made up\r\n\r\n#@ 4102444800\r\n2272060800 10\r\n  3692217600\t 37 \r\n")
        << a_day_in_2026 << qint64(37) << QString();

    QTest::newRow("missing") << QByteArray() << a_day_in_2026 << qint64(-1)
                             << "cannot be read: No such file or directory";
    QTest::newRow("before the first step")
        << current << day_1972 - 1 << qint64(-1) << "begins on 1972-01-01, after today";
    QTest::newRow("a word for a count")
        << QByteArray("#@\t4102444800\n2272060800\tten\n") << a_day_in_2026 << qint64(-1)
        << "line 2: \"2272060800\\tten\" is not a time and a count of seconds";
    QTest::newRow("digits running into letters")
        << QByteArray("#@\t4102444800\n2272060800\t10s\n") << a_day_in_2026 << qint64(-1)
        << "line 2: \"2272060800\\t10s\" is not a time and a count of seconds";
    QTest::newRow("a time alone") << QByteArray("#@\t4102444800\n2272060800\n") << a_day_in_2026
                                  << qint64(-1)
                                  << "line 2: \"2272060800\" is not a time and a count of seconds";
    QTest::newRow("steps out of order")
        << QByteArray("#@\t4102444800\n3692217600\t37\n2272060800\t10\n") << a_day_in_2026
        << qint64(-1) << "line 3: \"2272060800\\t10\" is not later than the line before";
    QTest::newRow("expiry not a time")
        << QByteArray("#@\tsoon\n2272060800\t10\n") << a_day_in_2026 << qint64(-1)
        << "line 1: the expiry \"#@\\tsoon\" is not one time in seconds since 1900";
    QTest::newRow("no expiry") << QByteArray("2272060800\t10\n") << a_day_in_2026 << qint64(-1)
                               << "no \"#@\" line gives the date it expires";
    QTest::newRow("no step") << QByteArray("#@\t4102444800\n# nothing else\n") << a_day_in_2026
                             << qint64(-1) << "no line gives TAI-UTC";
    QTest::newRow("empty") << QByteArray("") << a_day_in_2026 << qint64(-1)
                           << "no line gives TAI-UTC";
}

// The count for the day, and for a list that cannot give one a reason that names the file;
// an expired list still gives its latest count, and says it is expired.
void tst_LeapSeconds::countForTheDay() {
    QFETCH(QByteArray, list);
    QFETCH(qint64, now);
    QFETCH(qint64, count);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.filePath("leap-seconds.list");
    if (!list.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(list);
    }
    const auto offset = core::tai_offset_from_list(path.toStdString(), now);
    if (count < 0) {
        QVERIFY(std::holds_alternative<std::string>(offset));
        const QString reason = QString::fromStdString(std::get<std::string>(offset));
        QVERIFY2(reason.startsWith(path), qPrintable(reason));
        QVERIFY2(reason.contains(message), qPrintable(reason));
        QVERIFY2(!reason.contains('\n'), qPrintable(reason));
        return;
    }
    QVERIFY2(std::holds_alternative<core::TaiOffset>(offset), reason_of(offset).c_str());
    const auto& known = std::get<core::TaiOffset>(offset);
    QCOMPARE(known.seconds, count);
    if (message.isEmpty()) {
        QCOMPARE(known.caveat, std::string());
    } else {
        QVERIFY2(QString::fromStdString(known.caveat).contains(message), known.caveat.c_str());
    }
}

// This machine's own list, read by the tools' reader and by the test's own, gives the same
// count today; where it has none, that is the reason.
void tst_LeapSeconds::systemListAgrees() {
    const QString path = system_leap_second_list_path();
    QCOMPARE(QString::fromStdString(core::system_leap_second_list()), path);
    const std::optional<std::int64_t> expected = listed_tai_minus_utc(path);
    const auto offset =
        core::tai_offset_from_list(path.toStdString(), std::int64_t(::time(nullptr)));
    if (!expected) {
        QVERIFY(std::holds_alternative<std::string>(offset));
        QSKIP(qPrintable("no leap-second list here: " +
                         QString::fromStdString(std::get<std::string>(offset))));
    }
    QVERIFY2(std::holds_alternative<core::TaiOffset>(offset), reason_of(offset).c_str());
    QCOMPARE(std::get<core::TaiOffset>(offset).seconds, *expected);
}

QTEST_GUILESS_MAIN(tst_LeapSeconds)
#include "tst_leap_seconds.moc"
