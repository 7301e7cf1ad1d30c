// Capture files of UDP datagrams: what PcapWriter writes reads back exactly, libpcap sees
// well-formed Ethernet frames in it, and PcapReader takes the files other programs write
// (pcapng, Linux cooked, raw IP, loopback, VLAN tags), skips and counts what is not a whole
// UDP datagram, and ends a damaged file with a one-line reason after every whole datagram.
#include <QTest>

#include <pcap/pcap.h>

#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <vector>

#include "capture/PcapReader.h"
#include "capture/PcapWriter.h"

using capture::CaptureEnd;
using capture::CaptureError;
using capture::Datagram;
using capture::PcapReader;
using capture::PcapWriter;
using net::Endpoint;

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;

// Bytes of a hand-built file, little- or big-endian.
QByteArray le16(std::uint32_t value) {
    const char bytes[] = {char(value & 0xff), char((value >> 8) & 0xff)};
    return QByteArray(bytes, 2);
}
QByteArray le32(std::uint32_t value) { return le16(value & 0xffff) + le16(value >> 16); }
QByteArray be16(std::uint32_t value) {
    const char bytes[] = {char((value >> 8) & 0xff), char(value & 0xff)};
    return QByteArray(bytes, 2);
}
QByteArray be32(std::uint32_t value) { return be16(value >> 16) + be16(value & 0xffff); }

const Endpoint camera{0x0a000105, 40123};   // 10.0.1.5:40123
const Endpoint monitor{0x7f000001, 60001};  // 127.0.0.1:60001

// The IPv4 header checksum of `header` (its field included): 0 when it is correct.
std::uint16_t fold_sum(const QByteArray& header) {
    std::uint32_t sum = 0;
    for (int i = 0; i + 1 < header.size(); i += 2) {
        sum += (std::uint32_t(std::uint8_t(header[i])) << 8) | std::uint8_t(header[i + 1]);
    }
    while (sum > 0xffff) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return std::uint16_t(~sum);
}

// An IPv4 packet with `payload` as `protocol` (UDP: a UDP header first, its length field
// `udp_length_change` bytes off the truth). `fragment` is the flags-and-offset field.
QByteArray ipv4_packet(const QByteArray& payload, int protocol = 17, std::uint32_t fragment = 0,
                       int udp_length_change = 0) {
    QByteArray body = payload;
    if (protocol == 17) {
        body = be16(camera.port) + be16(monitor.port) +
               be16(std::uint32_t(8 + payload.size() + udp_length_change)) + be16(0) + payload;
    }
    QByteArray header = QByteArray(1, 0x45) + QByteArray(1, 0) + be16(20 + body.size()) +
                        be16(0x1234) + be16(fragment) + QByteArray(1, 64) +
                        QByteArray(1, char(protocol)) + be16(0) + be32(camera.address) +
                        be32(monitor.address);
    const QByteArray checksum = be16(fold_sum(header));
    header[10] = checksum[0];
    header[11] = checksum[1];
    return header + body;
}

QByteArray ethernet(std::uint32_t type, const QByteArray& body) {
    return QByteArray(6, '\x01') + QByteArray(6, '\x02') + be16(type) + body;
}

struct Record {
    std::uint32_t seconds;
    std::uint32_t microseconds;
    QByteArray frame;
};

// A little-endian pcap file with microsecond times, the classic format.
QByteArray pcap_file(std::uint32_t link_type, const std::vector<Record>& records) {
    QByteArray file =
        le32(0xa1b2c3d4) + le16(2) + le16(4) + le32(0) + le32(0) + le32(65535) + le32(link_type);
    for (const Record& record : records) {
        file += le32(record.seconds) + le32(record.microseconds) + le32(record.frame.size()) +
                le32(record.frame.size()) + record.frame;
    }
    return file;
}

// A pcapng block: type, total length, body padded to four bytes, total length again.
QByteArray pcapng_block(std::uint32_t type, QByteArray body) {
    body.append(QByteArray((4 - body.size() % 4) % 4, '\0'));
    return le32(type) + le32(body.size() + 12) + body + le32(body.size() + 12);
}

// A pcapng file: section header, one Ethernet interface (microsecond times, the default),
// and one enhanced packet block per record.
QByteArray pcapng_file(const std::vector<Record>& records) {
    QByteArray file = pcapng_block(
        0x0a0d0d0a, le32(0x1a2b3c4d) + le16(1) + le16(0) + le32(0xffffffff) + le32(0xffffffff));
    file += pcapng_block(0x00000001, le16(1) + le16(0) + le32(0));
    for (const Record& record : records) {
        const std::uint64_t time = std::uint64_t(record.seconds) * 1'000'000 + record.microseconds;
        file += pcapng_block(0x00000006, le32(0) + le32(std::uint32_t(time >> 32)) +
                                             le32(std::uint32_t(time)) + le32(record.frame.size()) +
                                             le32(record.frame.size()) + record.frame);
    }
    return file;
}

void write_file(const QString& path, const QByteArray& bytes) {
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc)
        .write(bytes.constData(), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Everything a reader gives until the end, and how it ended.
struct CaptureContents {
    std::vector<Datagram> datagrams;
    capture::ReadResult end;
    capture::ReadCounts counts;
};

CaptureContents read_all(PcapReader& reader) {
    CaptureContents reading;
    for (;;) {
        capture::ReadResult result = reader.next();
        if (auto* datagram = std::get_if<Datagram>(&result)) {
            reading.datagrams.push_back(std::move(*datagram));
            continue;
        }
        reading.end = std::move(result);
        reading.counts = reader.counts();
        return reading;
    }
}

std::variant<CaptureContents, std::string> read_path(const QString& path) {
    auto opened = PcapReader::open(path.toStdString());
    if (auto* reason = std::get_if<std::string>(&opened)) {
        return *reason;
    }
    return read_all(std::get<PcapReader>(opened));
}

// What a failed call said, for a test's message; "" if it did not fail.
const char* failure_text(const std::optional<std::string>& failure) {
    return failure ? failure->c_str() : "";
}

template <typename Value>
const char* failure_text(const std::variant<Value, std::string>& result) {
    const auto* reason = std::get_if<std::string>(&result);
    return reason != nullptr ? reason->c_str() : "";
}

// A payload of `size` bytes running through every byte value, NUL and 0xff included.
std::string payload_of(int size) {
    std::string payload(std::size_t(size), '\0');
    std::iota(payload.begin(), payload.end(), char(0));
    return payload;
}

// Writes `datagrams` to a new file at `path`; fails the test on any reported failure.
void write_capture(const QString& path, const std::vector<Datagram>& datagrams) {
    auto created = PcapWriter::create(path.toStdString());
    QVERIFY2(std::holds_alternative<PcapWriter>(created), failure_text(created));
    auto& writer = std::get<PcapWriter>(created);
    for (const Datagram& datagram : datagrams) {
        const std::optional<std::string> failure = writer.write(datagram);
        QVERIFY2(!failure, failure_text(failure));
    }
    const std::optional<std::string> failure = writer.close();
    QVERIFY2(!failure, failure_text(failure));
}

std::vector<Datagram> three_datagrams() {
    return {
        {1'700'000'000 * ns_per_second + 1, camera, monitor, payload_of(29)},
        {1'700'000'000 * ns_per_second + 20'000'001, camera, {0x7f000001, 60002}, payload_of(65)},
        {1'700'000'001 * ns_per_second + 999'999'999, {0xc0a80001, 1}, monitor, payload_of(1400)},
    };
}

// The file offset where record `index` (0-based) of `file` starts: a classic pcap file's
// records follow its 24-byte header, each a 16-byte header and its captured bytes.
int record_offset(const QByteArray& file, int index) {
    int offset = 24;
    for (int i = 0; i < index; ++i) {
        std::uint32_t captured;
        std::memcpy(&captured, file.constData() + offset + 8, sizeof captured);
        offset += 16 + int(captured);
    }
    return offset;
}

}  // namespace

class tst_Capture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(_scratch.isValid()); }

    void round_trip_data() {
        QTest::addColumn<int>("payload_size");
        QTest::addColumn<qint64>("time_ns");
        QTest::newRow("empty payload") << 0 << qint64(1'765'000'000 * ns_per_second);
        QTest::newRow("one byte") << 1 << qint64(1'765'000'000 * ns_per_second + 1);
        QTest::newRow("FreeD size") << 29 << qint64(1'765'000'000 * ns_per_second + 123'456'789);
        QTest::newRow("Ethernet MTU") << 1500 << qint64(999'999'999);
        QTest::newRow("largest datagram") << int(capture::max_payload) << qint64(0);
        QTest::newRow("last nanosecond of the format")
            << 29 << qint64((std::int64_t{1} << 32) * ns_per_second - 1);
    }

    void round_trip() {
        QFETCH(int, payload_size);
        QFETCH(qint64, time_ns);
        const QString path = _scratch.filePath("round_trip.pcap");
        // The datagram between two others, so that a record that spills over its own length
        // shows in its neighbours.
        const std::vector<Datagram> written{
            {1'000 * ns_per_second, monitor, camera, "before"},
            {time_ns, camera, monitor, payload_of(payload_size)},
            {2'000 * ns_per_second, {0xffffffff, 65535}, {0, 0}, "after"},
        };
        write_capture(path, written);
        const auto read = read_path(path);
        QVERIFY2(std::holds_alternative<CaptureContents>(read), failure_text(read));
        const auto& reading = std::get<CaptureContents>(read);
        QVERIFY(std::holds_alternative<CaptureEnd>(reading.end));
        QCOMPARE(reading.datagrams.size(), written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            QCOMPARE(reading.datagrams[i].time_ns, written[i].time_ns);
            QCOMPARE(reading.datagrams[i].source, written[i].source);
            QCOMPARE(reading.datagrams[i].destination, written[i].destination);
            QVERIFY(reading.datagrams[i].payload == written[i].payload);
        }
        QCOMPARE(reading.counts.records, std::uint64_t(3));
        QCOMPARE(reading.counts.datagrams, std::uint64_t(3));
    }

    // libpcap on its own, with no help from the reader: an Ethernet capture with nanosecond
    // times, whose frames carry a valid IPv4 header and a UDP header that spans the payload.
    void written_file_is_ethernet_for_libpcap() {
        const QString path = _scratch.filePath("ethernet.pcap");
        const Datagram datagram{1'765'432'100 * ns_per_second + 987'654'321, camera, monitor,
                                payload_of(int(capture::max_payload))};
        write_capture(path, {datagram});
        // The magic number of the nanosecond format, in the writing machine's byte order.
        QCOMPARE(read_file(path).left(4), le32(0xa1b23c4d));
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t* pcap = pcap_open_offline_with_tstamp_precision(path.toLocal8Bit().constData(),
                                                               PCAP_TSTAMP_PRECISION_NANO, error);
        QVERIFY2(pcap != nullptr, error);
        QCOMPARE(pcap_datalink(pcap), DLT_EN10MB);
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        QCOMPARE(pcap_next_ex(pcap, &header, &data), 1);
        const QByteArray frame(reinterpret_cast<const char*>(data), int(header->caplen));
        QCOMPARE(qint64(header->ts.tv_sec), qint64(1'765'432'100));
        QCOMPARE(qint64(header->ts.tv_usec), qint64(987'654'321));
        QCOMPARE(header->len, header->caplen);
        QVERIFY(pcap_snapshot(pcap) >= int(header->caplen));
        QCOMPARE(frame.size(), 14 + 20 + 8 + int(capture::max_payload));
        QCOMPARE(frame.mid(12, 2), be16(0x0800));
        const QByteArray ip = frame.mid(14, 20);
        QCOMPARE(std::uint8_t(ip[0]), std::uint8_t(0x45));
        QCOMPARE(ip.mid(2, 2), be16(65535));
        QCOMPARE(std::uint8_t(ip[9]), std::uint8_t(17));
        QCOMPARE(fold_sum(ip), std::uint16_t(0));
        QCOMPARE(ip.mid(12, 8), be32(camera.address) + be32(monitor.address));
        QCOMPARE(frame.mid(34, 6), be16(camera.port) + be16(monitor.port) + be16(65515));
        QVERIFY(frame.mid(42).toStdString() == datagram.payload);
        QCOMPARE(pcap_next_ex(pcap, &header, &data), PCAP_ERROR_BREAK);
        pcap_close(pcap);
    }

    void write_refuses_data() {
        QTest::addColumn<int>("payload_size");
        QTest::addColumn<qint64>("time_ns");
        QTest::newRow("payload one byte too large")
            << int(capture::max_payload) + 1 << qint64(ns_per_second);
        QTest::newRow("before 1970") << 10 << qint64(-1);
        QTest::newRow("after 2106") << 10 << qint64((std::int64_t{1} << 32) * ns_per_second);
    }

    // A datagram the format cannot hold is refused with a reason and leaves the file whole.
    void write_refuses() {
        QFETCH(int, payload_size);
        QFETCH(qint64, time_ns);
        const QString path = _scratch.filePath("refused.pcap");
        auto created = PcapWriter::create(path.toStdString());
        auto& writer = std::get<PcapWriter>(created);
        const std::vector<Datagram> kept = three_datagrams();
        QVERIFY(!writer.write(kept[0]));
        const std::optional<std::string> reason =
            writer.write({time_ns, camera, monitor, payload_of(payload_size)});
        QVERIFY(reason);
        QVERIFY2(!reason->empty() && reason->find('\n') == std::string::npos, reason->c_str());
        QVERIFY(!writer.write(kept[1]));
        QVERIFY(!writer.close());
        const CaptureContents reading = std::get<CaptureContents>(read_path(path));
        QVERIFY(std::holds_alternative<CaptureEnd>(reading.end));
        QCOMPARE(reading.datagrams.size(), std::size_t(2));
        QVERIFY(reading.datagrams[1] == kept[1]);
    }

    void write_failure_is_reported() {
        const std::string missing = _scratch.filePath("no/such/folder.pcap").toStdString();
        const auto refused = PcapWriter::create(missing);
        QVERIFY(std::holds_alternative<std::string>(refused));
        QCOMPARE(std::get<std::string>(refused),
                 "cannot write " + missing + ": No such file or directory");
        // /dev/full takes the open and refuses every byte, as a full disk does.
        auto created = PcapWriter::create("/dev/full");
        QVERIFY(std::holds_alternative<PcapWriter>(created));
        auto& writer = std::get<PcapWriter>(created);
        std::optional<std::string> failure;
        for (int i = 0; i < 4 && !failure; ++i) {
            failure = writer.write({0, camera, monitor, payload_of(int(capture::max_payload))});
        }
        QVERIFY(failure);
        QVERIFY2(failure->find("No space left on device") != std::string::npos, failure->c_str());
        QVERIFY(writer.write({0, camera, monitor, "later"}));
        QVERIFY(writer.close());
    }

    void truncated_file_data() {
        QTest::addColumn<int>("records_kept");  // whole records before the cut
        QTest::addColumn<int>("bytes_into_next");
        QTest::newRow("cut in the second record's header") << 1 << 7;
        QTest::newRow("cut in the third record's data") << 2 << 16 + 100;
        QTest::newRow("cut right after a record's header") << 2 << 16;
    }

    // A file cut short (a capture that was still being written) gives every whole datagram
    // before the cut, then a one-line reason.
    void truncated_file() {
        QFETCH(int, records_kept);
        QFETCH(int, bytes_into_next);
        const QString path = _scratch.filePath("truncated.pcap");
        const std::vector<Datagram> written = three_datagrams();
        write_capture(path, written);
        const QByteArray whole = read_file(path);
        write_file(path, whole.left(record_offset(whole, records_kept) + bytes_into_next));
        const CaptureContents reading = std::get<CaptureContents>(read_path(path));
        QCOMPARE(reading.datagrams.size(), std::size_t(records_kept));
        for (int i = 0; i < records_kept; ++i) {
            QVERIFY(reading.datagrams[std::size_t(i)] == written[std::size_t(i)]);
        }
        const auto* error = std::get_if<CaptureError>(&reading.end);
        QVERIFY(error);
        QVERIFY2(error->reason.find("truncated") != std::string::npos, error->reason.c_str());
        QVERIFY2(error->reason.starts_with("record " + std::to_string(records_kept + 1) + ": "),
                 error->reason.c_str());
        QVERIFY(error->reason.find('\n') == std::string::npos);
    }

    void not_a_capture_data() {
        QTest::addColumn<QByteArray>("contents");
        static const char text[] = "DMC01\0PA 1 0.0\0 not a capture file\n";
        QTest::newRow("text") << QByteArray(text, sizeof text - 1);
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("cut in the file header") << pcap_file(DLT_EN10MB, {}).left(20);
        QTest::newRow("link type of no IPv4 (802.11)") << pcap_file(105, {});
    }

    void not_a_capture() {
        QFETCH(QByteArray, contents);
        const QString path = _scratch.filePath("other");
        write_file(path, contents);
        const auto read = read_path(path);
        const auto* reason = std::get_if<std::string>(&read);
        QVERIFY(reason);
        QVERIFY2(reason->starts_with("cannot read " + path.toStdString() + ": "), reason->c_str());
        QVERIFY(reason->find('\n') == std::string::npos);
    }

    void missing_file() {
        const auto read = read_path(_scratch.filePath("missing.pcap"));
        QVERIFY(std::holds_alternative<std::string>(read));
    }

    void skipped_records_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("count");
        const QByteArray udp = ipv4_packet("payload");
        QTest::newRow("ARP") << ethernet(0x0806, QByteArray(28, '\0')) << "not_ipv4";
        QTest::newRow("IPv6") << ethernet(0x86dd, QByteArray(48, '\x60')) << "not_ipv4";
        QTest::newRow("IPv4 version mismatch")
            << ethernet(0x0800, QByteArray(1, 0x65) + udp.mid(1)) << "not_ipv4";
        QTest::newRow("TCP") << ethernet(0x0800, ipv4_packet(QByteArray(20, '\0'), 6)) << "not_udp";
        QTest::newRow("first fragment")
            << ethernet(0x0800, ipv4_packet("payload", 17, 0x2000)) << "fragments";
        QTest::newRow("later fragment")
            << ethernet(0x0800, ipv4_packet("payload", 17, 0x0004)) << "fragments";
        QTest::newRow("snapped by the snapshot length")
            << ethernet(0x0800, udp.left(udp.size() - 1)) << "bad_length";
        QTest::newRow("UDP length beyond the packet")
            << ethernet(0x0800, ipv4_packet("payload", 17, 0, 1)) << "bad_length";
        QTest::newRow("UDP length short of the packet")
            << ethernet(0x0800, ipv4_packet("payload", 17, 0, -1)) << "bad_length";
        QTest::newRow("IPv4 header only") << ethernet(0x0800, udp.left(20)) << "bad_length";
        QTest::newRow("short Ethernet header") << QByteArray(13, '\0') << "bad_length";
        QTest::newRow("VLAN tag with no room")
            << ethernet(0x8100, QByteArray(2, '\0')) << "bad_length";
    }

    // Each record that is no whole UDP datagram is counted once, under its reason, and the
    // reading goes on to the datagrams after it.
    void skipped_records() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, count);
        const QString path = _scratch.filePath("skipped.pcap");
        const QByteArray good = ethernet(0x0800, ipv4_packet("good"));
        write_file(path, pcap_file(DLT_EN10MB, {{1, 0, good}, {2, 0, frame}, {3, 0, good}}));
        const auto read = read_path(path);
        QVERIFY2(std::holds_alternative<CaptureContents>(read), failure_text(read));
        const auto& reading = std::get<CaptureContents>(read);
        QVERIFY(std::holds_alternative<CaptureEnd>(reading.end));
        QCOMPARE(reading.datagrams.size(), std::size_t(2));
        QCOMPARE(reading.datagrams[1].time_ns, 3 * ns_per_second);
        const capture::ReadCounts& counts = reading.counts;
        QCOMPARE(counts.records, std::uint64_t(3));
        QCOMPARE(counts.datagrams, std::uint64_t(2));
        const std::map<QString, std::uint64_t> by_name{{"not_ipv4", counts.not_ipv4},
                                                       {"not_udp", counts.not_udp},
                                                       {"fragments", counts.fragments},
                                                       {"bad_length", counts.bad_length}};
        for (const auto& [name, value] : by_name) {
            QCOMPARE(value, std::uint64_t(name == count ? 1 : 0));
        }
    }

    // A capture of other traffic ends cleanly with nothing read: the caller tells it by
    // the count of datagrams.
    void capture_without_udp() {
        const QString path = _scratch.filePath("tcp_and_arp.pcap");
        write_file(
            path,
            pcap_file(DLT_EN10MB, {{1, 0, ethernet(0x0806, QByteArray(28, '\0'))},
                                   {2, 0, ethernet(0x0800, ipv4_packet(QByteArray(32, 'T'), 6))}}));
        const CaptureContents reading = std::get<CaptureContents>(read_path(path));
        QVERIFY(std::holds_alternative<CaptureEnd>(reading.end));
        QVERIFY(reading.datagrams.empty());
        QCOMPARE(reading.counts.records, std::uint64_t(2));
        QCOMPARE(reading.counts.datagrams, std::uint64_t(0));
    }

    void link_types_data() {
        QTest::addColumn<QByteArray>("file");
        const QByteArray packet = ipv4_packet("tracking");
        // SLL: packet type, ARPHRD type, address length, 8 address bytes, protocol.
        const QByteArray sll = be16(0) + be16(1) + be16(6) + QByteArray(8, '\x03') + be16(0x0800);
        // SLL2: protocol, reserved, interface index, ARPHRD type, packet type, address
        // length, 8 address bytes.
        const QByteArray sll2 = be16(0x0800) + be16(0) + be32(1) + be16(1) + QByteArray(1, '\0') +
                                QByteArray(1, 6) + QByteArray(8, '\x03');
        const std::uint32_t us = 250'001;
        QTest::newRow("Ethernet") << pcap_file(DLT_EN10MB, {{7, us, ethernet(0x0800, packet)}});
        QTest::newRow("Ethernet, 802.1Q tag")
            << pcap_file(DLT_EN10MB, {{7, us, ethernet(0x8100, be16(42) + be16(0x0800) + packet)}});
        QTest::newRow("Ethernet, 802.1ad and 802.1Q tags") << pcap_file(
            DLT_EN10MB,
            {{7, us, ethernet(0x88a8, be16(1) + be16(0x8100) + be16(2) + be16(0x0800) + packet)}});
        QTest::newRow("Linux cooked (SLL)") << pcap_file(113, {{7, us, sll + packet}});
        QTest::newRow("Linux cooked v2 (SLL2)") << pcap_file(276, {{7, us, sll2 + packet}});
        QTest::newRow("raw IP (LINKTYPE_RAW)") << pcap_file(101, {{7, us, packet}});
        QTest::newRow("raw IPv4 (LINKTYPE_IPV4)") << pcap_file(228, {{7, us, packet}});
        QTest::newRow("BSD loopback NULL, little-endian")
            << pcap_file(0, {{7, us, le32(2) + packet}});
        QTest::newRow("BSD loopback NULL, big-endian") << pcap_file(0, {{7, us, be32(2) + packet}});
        QTest::newRow("OpenBSD loopback LOOP") << pcap_file(108, {{7, us, be32(2) + packet}});
        QTest::newRow("pcapng") << pcapng_file({{7, us, ethernet(0x0800, packet)}});
    }

    // The file formats and link types other capture programs write, with microsecond times.
    void link_types() {
        QFETCH(QByteArray, file);
        const QString path = _scratch.filePath("link.cap");
        write_file(path, file);
        const auto read = read_path(path);
        QVERIFY2(std::holds_alternative<CaptureContents>(read), failure_text(read));
        const auto& reading = std::get<CaptureContents>(read);
        QVERIFY(std::holds_alternative<CaptureEnd>(reading.end));
        QCOMPARE(reading.datagrams.size(), std::size_t(1));
        const Datagram expected{7 * ns_per_second + 250'001'000, camera, monitor, "tracking"};
        QVERIFY(reading.datagrams[0] == expected);
        QCOMPARE(reading.datagrams[0].source.text(), std::string("10.0.1.5:40123"));
    }

    // pcapng cut inside its last block: the datagrams of the blocks before, then the reason.
    void truncated_pcapng() {
        const QString path = _scratch.filePath("truncated.pcapng");
        const QByteArray frame = ethernet(0x0800, ipv4_packet("tracking"));
        const QByteArray whole = pcapng_file({{1, 0, frame}, {2, 0, frame}});
        write_file(path, whole.left(whole.size() - 10));
        const CaptureContents reading = std::get<CaptureContents>(read_path(path));
        QCOMPARE(reading.datagrams.size(), std::size_t(1));
        const auto* error = std::get_if<CaptureError>(&reading.end);
        QVERIFY(error);
        QVERIFY2(error->reason.starts_with("record 2: "), error->reason.c_str());
    }

    // Once the reading has ended, it stays ended, with the same reason.
    void end_is_final() {
        const QString path = _scratch.filePath("final.pcap");
        write_capture(path, three_datagrams());
        const QByteArray whole = read_file(path);
        write_file(path, whole.left(whole.size() - 1));
        auto opened = PcapReader::open(path.toStdString());
        auto& reader = std::get<PcapReader>(opened);
        const CaptureContents reading = read_all(reader);
        const std::string reason = std::get<CaptureError>(reading.end).reason;
        for (int i = 0; i < 2; ++i) {
            const capture::ReadResult again = reader.next();
            QVERIFY(std::holds_alternative<CaptureError>(again));
            QCOMPARE(std::get<CaptureError>(again).reason, reason);
        }
    }

private:
    QTemporaryDir _scratch;
};

QTEST_GUILESS_MAIN(tst_Capture)
#include "tst_capture.moc"
