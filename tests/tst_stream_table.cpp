// The one table of streams that the monitor and the relay read every datagram through: which
// stream each belongs to, a sample's segments numbered and timed as one message, the segments
// of a sender's first sample waiting for its identity, and the bounds that keep a flood of new
// sources and senders from growing it.
#include <QTest>

#include <string>
#include <vector>

#include "wire/StreamTable.h"
#include "wire/freed/Message.h"
#include "wire/opentrackio/OpenTrackIoStream.h"

namespace {

constexpr net::Endpoint here{0x7f000001, 7000};  // where every datagram arrives

net::Endpoint from_port(std::uint16_t port) { return {0x7f000001, port}; }

// A FreeD message of `camera`; with a wrong checksum where `sound` is false.
std::string freed_message(std::uint8_t camera, bool sound = true) {
    wire::freed::Message message;
    message.camera_id = camera;
    std::string bytes = wire::freed::encode(message);
    if (!sound) {
        bytes.back() = char(bytes.back() + 1);
    }
    return bytes;
}

// The datagrams of OpenTrackIO samples of source `number`, each in segments of `segment_size`.
std::vector<std::vector<std::string>> opentrackio_samples(std::uint32_t number, std::size_t count,
                                                          std::size_t segment_size) {
    wire::opentrackio::SourceSettings settings;
    settings.source_number = number;
    settings.seed = number;
    settings.segment_size = segment_size;
    wire::opentrackio::OpenTrackIoStream stream(settings);
    std::vector<std::vector<std::string>> samples;
    for (std::uint64_t n = 0; n < count; ++n) {
        wire::SampleInput input;
        input.index = n;
        input.due_realtime_ns = 1'767'225'600'000'000'000 + std::int64_t(n) * 40'000'000;
        samples.push_back(stream.sample(input, wire::Meaning::skip).datagrams);
    }
    return samples;
}

}  // namespace

class tst_StreamTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamsBySenderFormatAndIdentity();
    void segmentsAreOneMessage();
    void firstSampleSegmentsWaitForItsIdentity();
    void aFloodOfSourcesStaysWithinTheBound();
    void aFloodOfSendersForgetsTheOldest();
};

// A stream is a sender, a format and the identity its messages name; a refused datagram names
// none and counts in its sender's latest stream of its format, or, before any, in one of no
// identity.
void tst_StreamTable::streamsBySenderFormatAndIdentity() {
    wire::StreamTable table;
    const auto stream_of = [&](net::Endpoint from, const std::string& bytes) {
        return table.read(here, from, bytes).stream;
    };
    const auto refused_first = stream_of(from_port(5000), freed_message(3, false));
    const auto camera_3 = stream_of(from_port(5000), freed_message(3));
    const auto camera_4 = stream_of(from_port(5000), freed_message(4));
    const auto refused_then = stream_of(from_port(5000), freed_message(4, false));
    const auto other_sender = stream_of(from_port(5001), freed_message(3));
    QVERIFY(refused_first && camera_3 && camera_4 && refused_then && other_sender);
    QCOMPARE(table.key(*refused_first).identity, wire::Identity{});
    QCOMPARE(table.key(*camera_3).identity.camera, std::optional<std::uint32_t>(3));
    QVERIFY(*camera_3 != *camera_4);
    QCOMPARE(*refused_then, *camera_4);
    QVERIFY(*other_sender != *camera_3);
    QCOMPARE(stream_of(from_port(5000), freed_message(3)), camera_3);
    QCOMPARE(table.size(), std::size_t(4));
    QCOMPARE(table.key(*other_sender).title(),
             std::string("127.0.0.1:5001 -> 127.0.0.1:7000  freed 3"));
}

// A sample's segments are numbered 0, 1, ... as the sender numbers them, the last (shorter)
// one too, and share the time the first of them came, whatever order they come in.
void tst_StreamTable::segmentsAreOneMessage() {
    const auto samples = opentrackio_samples(1, 3, 200);
    QVERIFY(samples[1].size() >= 3);
    wire::StreamTable table;
    std::int64_t time_ns = 1'000;
    for (const std::string& datagram : samples[0]) {
        table.read(here, from_port(5000), datagram, time_ns += 10);
    }
    const std::vector<std::string>& sample = samples[1];
    // The last one first, then the rest in order.
    std::vector<std::size_t> order{sample.size() - 1};
    for (std::size_t i = 0; i + 1 < sample.size(); ++i) {
        order.push_back(i);
    }
    const std::int64_t first_ns = time_ns + 10;
    for (const std::size_t place : order) {
        const wire::StreamTable::Datagram& datagram =
            table.read(here, from_port(5000), sample[place], time_ns += 10);
        QCOMPARE(datagram.segment, place);
        QCOMPARE(datagram.message_ns, first_ns);
        QCOMPARE(datagram.kind, place == order.back() ? wire::DatagramReader::Kind::sample
                                                      : wire::DatagramReader::Kind::segment);
    }
}

// The segments of a sender's first sample name no source until the sample is whole: they wait,
// with no stream, and join the sample's stream when it completes; no stream without an identity
// is made for them.
void tst_StreamTable::firstSampleSegmentsWaitForItsIdentity() {
    const auto samples = opentrackio_samples(7, 2, 200);
    const std::vector<std::string>& first = samples[0];
    QVERIFY(first.size() >= 3);
    wire::StreamTable table;
    for (std::size_t place = 0; place + 1 < first.size(); ++place) {
        const wire::StreamTable::Datagram& waiting =
            table.read(here, from_port(5000), first[place]);
        QVERIFY(!waiting.stream);
        QVERIFY(waiting.joined.empty());
    }
    const wire::StreamTable::Datagram& whole = table.read(here, from_port(5000), first.back());
    QVERIFY(whole.stream);
    QCOMPARE(table.key(*whole.stream).identity.source_number, std::optional<std::uint32_t>(7));
    QCOMPARE(whole.joined.size(), std::size_t(1));
    QCOMPARE(whole.joined.front().stream, *whole.stream);
    QCOMPARE(whole.joined.front().count, std::uint64_t(first.size() - 1));
    // Later segments belong to the stream at once.
    QCOMPARE(table.read(here, from_port(5000), samples[1].front()).stream, whole.stream);
    QCOMPARE(table.size(), std::size_t(1));
    QVERIFY(table.settle().empty());
}

// New identities past the bound all go to one stream of other sources, counted per datagram,
// and the table grows no more.
void tst_StreamTable::aFloodOfSourcesStaysWithinTheBound() {
    wire::StreamTable table;
    const std::size_t beyond = 300;
    for (std::uint32_t camera = 0; camera < wire::StreamTable::max_streams + beyond; ++camera) {
        // A camera number beyond FreeD's byte: each sender port another camera ID.
        table.read(here, from_port(std::uint16_t(10000 + camera / 256)),
                   freed_message(std::uint8_t(camera % 256)));
    }
    QCOMPARE(table.size(), wire::StreamTable::max_streams + 1);
    QCOMPARE(table.overflowed(), std::uint64_t(beyond));
    const wire::StreamKey& others =
        table.key(wire::StreamTable::StreamId(wire::StreamTable::max_streams));
    QVERIFY(others.others);
    QCOMPARE(others.title(), std::string("other sources -> 127.0.0.1:7000"));
}

// Past the bound on senders, the least recent is forgotten, counted, and what waited of its
// first sample joins its stream of no identity, so that nothing is lost from the counts.
void tst_StreamTable::aFloodOfSendersForgetsTheOldest() {
    const auto samples = opentrackio_samples(2, 1, 200);
    wire::StreamTable table;
    QVERIFY(!table.read(here, from_port(5000), samples[0].front()).stream);
    std::vector<wire::StreamTable::Joined> joined;
    for (std::uint16_t port = 6000; port < 6000 + wire::StreamTable::max_senders; ++port) {
        const wire::StreamTable::Datagram& datagram =
            table.read(here, from_port(port), freed_message(1));
        joined.insert(joined.end(), datagram.joined.begin(), datagram.joined.end());
    }
    QCOMPARE(table.evicted_senders(), std::uint64_t(1));
    QCOMPARE(joined.size(), std::size_t(1));
    QCOMPARE(joined.front().source, from_port(5000));
    QCOMPARE(joined.front().count, std::uint64_t(1));
    const wire::StreamKey& key = table.key(joined.front().stream);
    QCOMPARE(key.format, std::optional(wire::Format::opentrackio));
    QCOMPARE(key.identity, wire::Identity{});
}

QTEST_GUILESS_MAIN(tst_StreamTable)
#include "tst_stream_table.moc"
