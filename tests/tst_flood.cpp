// The real monitor under a hostile flood: a seeded mix of every format, valid and mutated,
// random bytes, empty and largest datagrams and OpenTrackIO segments that never complete,
// from several sources at once. It must go on reporting every second, count every datagram
// exactly once, hold its memory flat, and end with exit status 1. And the real relay under a
// flood of OpenTrackIO samples each from a source never seen before: it forwards every one,
// holds its memory flat, and says at the end how many went to the stream of other sources.
#include <QTest>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "FloodDatagrams.h"
#include "ToolProcess.h"
#include "UdpPorts.h"
#include "wire/StreamTable.h"
#include "wire/opentrackio/Packet.h"

using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer slows the monitor several times over: the same mix, at a rate it keeps up with.
constexpr int datagrams_per_second = 2'000;
constexpr int flood_seconds = 12;
#else
constexpr int datagrams_per_second = 20'000;
constexpr int flood_seconds = 30;
#endif
constexpr int sources = 8;
// The relay's flood of new sources: half the rate, long enough to pass the table's 1024
// streams many times over and see whether memory still grows.
constexpr int relay_flood_seconds = 10;

// One socket per source, each sending whole datagrams and counting those the system took.
class FloodSource {
public:
    FloodSource() {
        _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int buffer = 8 << 20;
        ::setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    FloodSource(const FloodSource&) = delete;
    FloodSource& operator=(const FloodSource&) = delete;
    ~FloodSource() { ::close(_fd); }

    bool send(const std::string& bytes, std::uint16_t port) const {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &destination.sin_addr);
        return ::sendto(_fd, bytes.data(), bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&destination),
                        sizeof destination) == ssize_t(bytes.size());
    }

private:
    int _fd = -1;
};

std::uint64_t field_of(const QString& path, const QString& name) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(name.toLatin1() + ":")) {
            return line.mid(name.size() + 1).trimmed().split(' ').front().toULongLong();
        }
    }
    return 0;
}

// User and system CPU of a process, in seconds.
double cpu_seconds(qint64 pid) {
    std::ifstream stat(QStringLiteral("/proc/%1/stat").arg(pid).toStdString());
    std::string line;
    std::getline(stat, line);
    const QList<QByteArray> fields =
        QByteArray::fromStdString(line.substr(line.rfind(')') + 2)).split(' ');
    return double(fields[11].toULongLong() + fields[12].toULongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// OpenTrackIO samples each of a source of its own: one sample's payload, its sourceId's last
// twelve hex digits counting up, in a datagram of its own.
class NewSources {
public:
    NewSources() {
        wire::opentrackio::SourceSettings settings;
        settings.seed = 7;
        settings.source_id = std::string(prefix);
        settings.source_id->append(12, '0');
        wire::opentrackio::OpenTrackIoStream stream(settings);
        wire::SampleInput input;
        input.due_realtime_ns = 1'765'868'400'000'000'000;
        _payload = stream.sample(input, wire::Meaning::skip)
                       .datagrams.front()
                       .substr(wire::opentrackio::header_size);
        _at = _payload.find(*settings.source_id) + prefix.size();
    }

    std::string next() {
        char digits[13];
        std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(_count));
        _payload.replace(_at, 12, digits);
        return wire::opentrackio::packets(_payload, wire::opentrackio::Encoding::json,
                                          std::uint16_t(_count++))
            .front();
    }

private:
    static constexpr std::string_view prefix = "urn:uuid:5ca1ab1e-0000-4000-8000-";
    std::string _payload;
    std::size_t _at = 0;
    std::uint64_t _count = 0;
};

}  // namespace

class tst_Flood : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void monitorHoldsUnderFlood();
    void relayHoldsUnderAFloodOfSources();
};

void tst_Flood::monitorHoldsUnderFlood() {
    const std::uint16_t port = free_udp_port();
    // To a file: the test's thread is busy sending and would not empty a pipe.
    QTemporaryDir directory;
    const QString reports_path = directory.filePath("reports.jsonl");
    RunningTool monitor;
    monitor.process().setStandardOutputFile(reports_path);
    QVERIFY(monitor.start(monitor_program, {"--json", "--listen", loopback(port)}, port));
    const qint64 pid = monitor.process().processId();
    const QString status = QStringLiteral("/proc/%1/status").arg(pid);

    std::mt19937_64 random(20261216);
    const std::vector<std::string> valid = valid_datagrams(random);
    std::vector<std::unique_ptr<FloodSource>> flood_sources;
    flood_sources.reserve(sources);
    for (int i = 0; i < sources; ++i) {
        flood_sources.push_back(std::make_unique<FloodSource>());
    }

    std::uint64_t sent = 0;
    std::map<int, std::uint64_t> rss_kib;  // by second of the flood
    constexpr int ticks_per_second = 100;
    constexpr int per_tick = datagrams_per_second / ticks_per_second;
    const double cpu_start = cpu_seconds(pid);
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < flood_seconds * ticks_per_second; ++tick) {
        for (int i = 0; i < per_tick; ++i) {
            sent += flood_sources[random() % sources]->send(next_datagram(random, valid), port);
        }
        if (tick % ticks_per_second == 0) {
            rss_kib[tick / ticks_per_second] = field_of(status, "VmRSS");
        }
        std::this_thread::sleep_until(start + (tick + 1) * 10ms);
    }
    const double flood_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds(pid) - cpu_start;
    const std::uint64_t peak_rss_kib = field_of(status, "VmHWM");
    const std::uint64_t end_rss_kib = field_of(status, "VmRSS");
    QVERIFY(wait_until_read(port));  // the monitor reads what is still queued
    // What the kernel dropped for a full buffer while other work had the cores: the network's
    // loss, which the monitor cannot count; every other datagram must be counted.
    const std::uint64_t dropped = udp_receive_drops(port);
    const Finished ended = monitor.stop();
    QFile reports(reports_path);
    QVERIFY(reports.open(QIODevice::ReadOnly));
    const QByteArray output = reports.readAll();
    QCOMPARE(ended.exit_code, 1);

    // The reports: one set of rows per second, the last holding every datagram.
    std::map<double, std::uint64_t> datagrams_at;  // report time -> datagrams counted
    std::set<QString> kinds;
    for (const QJsonObject& report : json_objects(output)) {
        const QJsonObject datagrams = report["datagrams"].toObject();
        datagrams_at[report["time"].toDouble()] += std::uint64_t(datagrams["total"].toDouble());
        for (const QString& kind : datagrams["by_kind"].toObject().keys()) {
            kinds.insert(kind);
        }
    }
    QVERIFY2(datagrams_at.size() >= std::size_t(flood_seconds),
             qPrintable(QStringLiteral("%1 report times, %2 bytes of output, last at %3")
                            .arg(datagrams_at.size())
                            .arg(output.size())
                            .arg(datagrams_at.empty() ? 0.0 : datagrams_at.rbegin()->first)));
    double previous = 0.0;
    double longest_gap = 0.0;
    for (const auto& [time, count] : datagrams_at) {
        longest_gap = std::max(longest_gap, time - previous);
        previous = time;
    }
    QVERIFY2(longest_gap < 2.5, QByteArray::number(longest_gap));
    QCOMPARE(datagrams_at.rbegin()->second, sent - dropped);
    for (const char* kind :
         {"sample", "constants", "segment", "bad_prefix", "bad_checksum", "wrong_length"}) {
        QVERIFY2(kinds.count(kind) == 1, kind);
    }

    const std::uint64_t half = rss_kib.at(flood_seconds / 2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Flat: the second half of the flood adds little to what the first half reached. (A
    // sanitizer's allocator holds freed memory back; there its own checks stand instead.)
    QVERIFY2(
        end_rss_kib < half + std::uint64_t{16} * 1024,
        qPrintable(
            QStringLiteral("%1 KiB at the half, %2 KiB at the end").arg(half).arg(end_rss_kib)));
#endif
    qInfo(
        "flood: %llu datagrams in %.1f s (%.0f per second) from %d sources, %llu dropped by the "
        "kernel for a full buffer; monitor peak RSS "
        "%llu KiB (%llu KiB at the half, %llu at the end), CPU %.1f%% of one core; %zu report "
        "times, longest gap %.2f s",
        static_cast<unsigned long long>(sent), flood_wall, double(sent) / flood_wall, sources,
        static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(peak_rss_kib),
        static_cast<unsigned long long>(half), static_cast<unsigned long long>(end_rss_kib),
        100.0 * cpu / flood_wall, datagrams_at.size(), longest_gap);
}

void tst_Flood::relayHoldsUnderAFloodOfSources() {
    UdpReceiver sink;
    const std::uint16_t port = free_udp_port();
    RunningTool relay;
    QVERIFY(relay.start(relay_program,
                        {"--listen", loopback(port), "--to", loopback(sink.port()), "--quiet"},
                        port));
    const qint64 pid = relay.process().processId();
    const QString status = QStringLiteral("/proc/%1/status").arg(pid);

    NewSources sources_of_their_own;
    std::vector<std::unique_ptr<FloodSource>> flood_sources;
    flood_sources.reserve(sources);
    for (int i = 0; i < sources; ++i) {
        flood_sources.push_back(std::make_unique<FloodSource>());
    }
    std::uint64_t sent = 0;
    std::uint64_t arrived = 0;
    std::map<int, std::uint64_t> rss_kib;  // by second of the flood
    constexpr int ticks_per_second = 100;
    constexpr int per_tick = datagrams_per_second / 2 / ticks_per_second;
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < relay_flood_seconds * ticks_per_second; ++tick) {
        for (int i = 0; i < per_tick; ++i) {
            sent += flood_sources[std::size_t(i) % flood_sources.size()]->send(
                sources_of_their_own.next(), port);
        }
        while (sink.receive(0ms)) {
            ++arrived;
        }
        if (tick % ticks_per_second == 0) {
            rss_kib[tick / ticks_per_second] = field_of(status, "VmRSS");
        }
        std::this_thread::sleep_until(start + (tick + 1) * 10ms);
    }
    const std::uint64_t peak_rss_kib = field_of(status, "VmHWM");
    const std::uint64_t end_rss_kib = field_of(status, "VmRSS");
    arrived += all_received(sink).size();
    // What the kernel dropped for a full buffer, at the relay's socket or the sink's, while
    // other work had the cores: every other datagram must have come through.
    const std::uint64_t relay_dropped = udp_receive_drops(port);
    const std::uint64_t sink_dropped = udp_receive_drops(sink.port());
    const Finished ended = relay.stop();
    QCOMPARE(ended.exit_code, 0);
    QCOMPARE(arrived, sent - relay_dropped - sink_dropped);
    QCOMPARE(QString::fromLatin1(ended.errors),
             QStringLiteral("tracking-data-relay: %1 datagrams of streams beyond the first %2 went "
                            "to the stream of other sources\n")
                 .arg(sent - relay_dropped - wire::StreamTable::max_streams)
                 .arg(wire::StreamTable::max_streams));
    const std::uint64_t half = rss_kib.at(relay_flood_seconds / 2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    QVERIFY2(
        end_rss_kib < half + std::uint64_t{16} * 1024,
        qPrintable(
            QStringLiteral("%1 KiB at the half, %2 KiB at the end").arg(half).arg(end_rss_kib)));
#endif
    qInfo(
        "relay flood: %llu samples, each from a new source, in %d s (dropped for a full buffer: "
        "%llu at the relay, %llu at the sink); relay peak RSS %llu KiB (%llu KiB at 1 s, %llu at "
        "the half, %llu at the end)",
        static_cast<unsigned long long>(sent), relay_flood_seconds,
        static_cast<unsigned long long>(relay_dropped),
        static_cast<unsigned long long>(sink_dropped),
        static_cast<unsigned long long>(peak_rss_kib),
        static_cast<unsigned long long>(rss_kib.at(1)), static_cast<unsigned long long>(half),
        static_cast<unsigned long long>(end_rss_kib));
}

QTEST_GUILESS_MAIN(tst_Flood)
#include "tst_flood.moc"
