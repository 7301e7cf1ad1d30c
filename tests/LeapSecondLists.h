#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

// Leap-second lists for the tools under test, and TAI − UTC as this machine gives it, worked
// out apart from the tools' own code so that a fault in theirs shows.

// Seconds from 1900-01-01, the lists' epoch, to 1970-01-01.
inline constexpr std::int64_t ntp_epoch_offset_s = 2'208'988'800;

// A leap-second list with the steps of 1972 and 2017 (10 and 37 s), expiring at
// `expires_unix_s`, as tzdata writes one.
inline QByteArray leap_second_list(std::int64_t expires_unix_s) {
    return "#\tA leap-second list for tests\n#$\t3960835200\n#@\t" +
           QByteArray::number(qint64(expires_unix_s) + ntp_epoch_offset_s) +
           "\n#\n2272060800\t10\t# 1 Jan 1972\n3692217600\t37\t# 1 Jan 2017\n#h\t0 0 0 0 0\n";
}

// A zoneinfo folder whose leap-seconds.list is current, expiring a year from now. Tools run
// with TZDIR set to it take TAI − UTC from it where the kernel does not know it, and have no
// expired list to warn about, however old this machine's tzdata is.
class CurrentLeapSecondList {
public:
    CurrentLeapSecondList() {
        QFile file(folder() + "/leap-seconds.list");
        file.open(QIODevice::WriteOnly);
        file.write(leap_second_list(std::int64_t(::time(nullptr)) + std::int64_t{365} * 86'400));
    }

    QString folder() const { return _folder.path(); }

    // Sets TZDIR for every process the test starts from now on.
    void use_for_tools() const { qputenv("TZDIR", folder().toLocal8Bit()); }

private:
    QTemporaryDir _folder;
};

// TAI − UTC as the kernel keeps it: CLOCK_TAI less CLOCK_REALTIME when a whole number of
// seconds other than 0; none when it does not know it.
inline std::optional<std::int64_t> kernel_tai_minus_utc() {
    timespec realtime{};
    timespec tai{};
    ::clock_gettime(CLOCK_REALTIME, &realtime);
    ::clock_gettime(CLOCK_TAI, &tai);
    const double apart =
        double(tai.tv_sec - realtime.tv_sec) + double(tai.tv_nsec - realtime.tv_nsec) / 1e9;
    const double whole = std::round(apart);
    if (whole == 0.0 || std::fabs(apart - whole) > 0.01) {
        return std::nullopt;
    }
    return std::int64_t(whole);
}

// TAI − UTC today by the list at `path`: the count of its last line at or before now; none if
// the file cannot be read.
inline std::optional<std::int64_t> listed_tai_minus_utc(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::istringstream lines(file.readAll().toStdString());
    const std::int64_t now_ntp = std::int64_t(::time(nullptr)) + ntp_epoch_offset_s;
    std::optional<std::int64_t> count;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::int64_t time = 0;
        std::int64_t tai_minus_utc = 0;
        if (line.starts_with('#') || !(fields >> time >> tai_minus_utc) || time > now_ntp) {
            continue;
        }
        count = tai_minus_utc;
    }
    return count;
}

// The system's list, in $TZDIR if set, as the tools look for it.
inline QString system_leap_second_list_path() {
    const QByteArray folder = qgetenv("TZDIR");
    return QString::fromLocal8Bit(folder.isEmpty() ? "/usr/share/zoneinfo" : folder) +
           "/leap-seconds.list";
}

// What the tools' sampleTimestamp runs ahead of UTC by with --timestamps tai: the kernel's
// count where it knows it, else the system list's; none where neither gives it.
inline std::optional<std::int64_t> expected_tai_minus_utc() {
    if (const auto kernel = kernel_tai_minus_utc()) {
        return kernel;
    }
    return listed_tai_minus_utc(system_leap_second_list_path());
}
