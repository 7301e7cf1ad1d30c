// The stream engine: rate texts to exact fractions, due times from exact integer arithmetic,
// and streams on loopback with their own counters, their constants messages and a record of
// every datagram that agrees with what arrived.
#include <QTest>

#include <map>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "CollectingTransport.h"
#include "TextDatagrams.h"
#include "UdpReceiver.h"
#include "core/Clock.h"
#include "core/FrameGrid.h"
#include "core/Rate.h"
#include "engine/Clock.h"
#include "engine/Engine.h"
#include "engine/Outbox.h"
#include "engine/Run.h"
#include "engine/StreamSet.h"
#include "engine/Timetable.h"
#include "wire/text/Decoder.h"
#include "wire/text/TextStream.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(core::Rate)
Q_DECLARE_METATYPE(core::Phase)

namespace {

// n·den·10^9/num rounded down, split so that no product leaves 64 bits for the rates the
// table uses: a different way to the same number than the engine's.
std::int64_t expected_offset_ns(core::Rate rate, std::uint64_t n) {
    const std::uint64_t whole_periods = n / rate.num;
    const std::uint64_t rest = n % rate.num;
    return std::int64_t(whole_periods * rate.den * 1'000'000'000 +
                        rest * rate.den * 1'000'000'000 / rate.num);
}

class NumberedValues final : public engine::ChannelSource {
public:
    std::array<double, core::channel_count> values_at(double clock_seconds,
                                                      double stream_seconds) const override {
        std::array<double, core::channel_count> values{};
        values[0] = stream_seconds;
        values[1] = clock_seconds;
        for (std::size_t i = 2; i < core::channel_count; ++i) {
            values[i] = double(i) + 0.25;
        }
        return values;
    }
};

// A timeline of the given offsets, then the end.
engine::Timeline timeline(std::vector<std::int64_t> offsets) {
    return engine::Timeline::recorded(
        std::make_shared<const std::vector<std::int64_t>>(std::move(offsets)), 1.0, false,
        core::Rate{50, 1});
}

engine::StreamSettings stream_to(const UdpReceiver& receiver, core::Rate rate,
                                 std::size_t camera = 0) {
    engine::StreamSettings settings;
    settings.encoder = std::make_shared<wire::text::TextStream>();
    settings.timeline = engine::Timeline(rate);
    settings.camera = camera;
    settings.values = std::make_shared<NumberedValues>();
    settings.destinations.push_back({net::HostPort::of({0x7f000001, receiver.port()}), {}});
    return settings;
}

// A virtual clock that makes ahead as a precise live clock does: wait_ahead() goes to the
// lead before the deadline, and counts how often the run asked it to.
class AheadClock final : public engine::Clock {
public:
    AheadClock(std::int64_t start_ns, std::int64_t ahead_ns)
        : _clock(start_ns), _ahead_ns(ahead_ns) {}

    std::int64_t now_ns() const override { return _clock.now_ns(); }
    std::int64_t realtime_offset_ns() const override { return 0; }
    bool wait_until(std::optional<std::int64_t> due_ns) override {
        return _clock.wait_until(due_ns);
    }
    std::int64_t make_ahead_ns() const override { return _ahead_ns; }
    bool wait_ahead(std::int64_t due_ns) override {
        ++aheads;
        return _clock.wait_until(due_ns - _ahead_ns);
    }

    int aheads = 0;

private:
    engine::VirtualClock _clock;
    std::int64_t _ahead_ns;
};

}  // namespace

class tst_Engine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rateText_data();
    void rateText();
    void badRateText_data();
    void badRateText();
    void dueTimes_data();
    void dueTimes();
    void streamOnLoopback();
    void streamsKeepTheirOwnCounters();
    void recordAgreesWithWhatArrived();
    void stopEndsSending();
    void outboxCountsPerStreamAndDestination();
    void liveClockWakesForWhatItWatches_data();
    void liveClockWakesForWhatItWatches();
    void offsetsFromAFractionalStart_data();
    void offsetsFromAFractionalStart();
    void frameGridPoints_data();
    void frameGridPoints();
    void timelineEndsTheStream_data();
    void timelineEndsTheStream();
    void finishedOnceTheStreamsEnd();
};

void tst_Engine::rateText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<core::Rate>("rate");
    QTest::addColumn<QString>("shown");
    QTest::newRow("23.976") << "23.976" << core::Rate{24000, 1001} << "23.976 (24000/1001)";
    QTest::newRow("29.97") << "29.97" << core::Rate{30000, 1001} << "29.97 (30000/1001)";
    QTest::newRow("47.952") << "47.952" << core::Rate{48000, 1001} << "47.952 (48000/1001)";
    QTest::newRow("59.94") << "59.94" << core::Rate{60000, 1001} << "59.94 (60000/1001)";
    QTest::newRow("119.88") << "119.88" << core::Rate{120000, 1001} << "119.88 (120000/1001)";
    for (const char* whole : {"24", "25", "30", "48", "50", "60", "100", "120"}) {
        QTest::newRow(whole) << whole << core::Rate{QByteArray(whole).toULongLong(), 1}
                             << QString("%1 (%1/1)").arg(whole);
    }
    QTest::newRow("decimal taken exactly") << "23.98" << core::Rate{1199, 50} << "23.98 (1199/50)";
    QTest::newRow("half") << "12.5" << core::Rate{25, 2} << "12.5 (25/2)";
    QTest::newRow("trailing zero") << "50.0" << core::Rate{50, 1} << "50 (50/1)";
    QTest::newRow("a thousand") << "1000" << core::Rate{1000, 1} << "1000 (1000/1)";
    QTest::newRow("below one") << "0.5" << core::Rate{1, 2} << "0.5 (1/2)";
    QTest::newRow("fraction") << "60000/1001" << core::Rate{60000, 1001} << "59.94 (60000/1001)";
    QTest::newRow("fraction reduced") << "100/2" << core::Rate{50, 1} << "50 (50/1)";
    QTest::newRow("fraction of a thousand") << "2000/2" << core::Rate{1000, 1} << "1000 (1000/1)";
}

void tst_Engine::rateText() {
    QFETCH(QString, text);
    QFETCH(core::Rate, rate);
    QFETCH(QString, shown);
    const auto parsed = core::parse_rate(text.toStdString());
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        QFAIL(reason->c_str());
    }
    QCOMPARE(std::get<core::Rate>(parsed), rate);
    QCOMPARE(QString::fromStdString(rate.text()), shown);
}

void tst_Engine::badRateText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    const QString not_a_rate = "is not a decimal such as 59.94 or a fraction N/D";
    const QString out_of_range = "is not above 0 and at most 1000 per second";
    QTest::newRow("zero") << "0" << out_of_range;
    QTest::newRow("zero fraction") << "0/1" << out_of_range;
    QTest::newRow("above a thousand") << "1000.001" << out_of_range;
    QTest::newRow("fraction above a thousand") << "3001/3" << out_of_range;
    QTest::newRow("negative") << "-50" << not_a_rate;
    QTest::newRow("nan") << "nan" << not_a_rate;
    QTest::newRow("inf") << "inf" << not_a_rate;
    QTest::newRow("empty") << "" << not_a_rate;
    QTest::newRow("exponent") << "5e1" << not_a_rate;
    QTest::newRow("plus sign") << "+50" << not_a_rate;
    QTest::newRow("bare point") << ".5" << not_a_rate;
    QTest::newRow("trailing point") << "50." << not_a_rate;
    QTest::newRow("zero denominator") << "50/0" << not_a_rate;
    QTest::newRow("decimal fraction") << "59.94/1" << not_a_rate;
    QTest::newRow("two slashes") << "1/2/3" << not_a_rate;
    QTest::newRow("space") << "50 " << not_a_rate;
    QTest::newRow("too many digits") << "50.0000000001" << not_a_rate;
    QTest::newRow("words") << "fast" << not_a_rate;
}

void tst_Engine::badRateText() {
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const auto parsed = core::parse_rate(text.toStdString());
    QVERIFY(std::holds_alternative<std::string>(parsed));
    QCOMPARE(QString::fromStdString(std::get<std::string>(parsed)),
             "rate \"" + text + "\" " + reason);
}

void tst_Engine::dueTimes_data() {
    QTest::addColumn<core::Rate>("rate");
    for (const auto& [name, rate] : std::map<const char*, core::Rate>{{"23.976", {24000, 1001}},
                                                                      {"25", {25, 1}},
                                                                      {"29.97", {30000, 1001}},
                                                                      {"50", {50, 1}},
                                                                      {"59.94", {60000, 1001}},
                                                                      {"119.88", {120000, 1001}},
                                                                      {"1000", {1000, 1}},
                                                                      {"7/3", {7, 3}}}) {
        QTest::newRow(name) << rate;
    }
}

// Every due time is the exact one, up to a billion samples (more than six months at 59.94),
// whole seconds fall on whole periods, and no interval differs from the period by more than
// the one nanosecond of rounding.
void tst_Engine::dueTimes() {
    QFETCH(core::Rate, rate);
    const std::uint64_t points[] = {0,          1,           2,           999,
                                    1000,       1001,        35964,       60000,
                                    86'400'000, 123'456'789, 999'999'999, 1'000'000'000};
    for (const std::uint64_t n : points) {
        QCOMPARE(core::sample_offset_ns(rate, n), expected_offset_ns(rate, n));
    }
    for (std::uint64_t seconds = 1; seconds < 1'000'000'000; seconds *= 7) {
        QCOMPARE(core::sample_offset_ns(rate, seconds * rate.num),
                 std::int64_t(seconds * rate.den * 1'000'000'000));
    }
    const double period_ns = 1e9 * double(rate.den) / double(rate.num);
    for (const std::uint64_t start : {std::uint64_t(0), std::uint64_t(999'990'000)}) {
        for (std::uint64_t n = start; n < start + 10'000; ++n) {
            const auto interval =
                double(core::sample_offset_ns(rate, n + 1) - core::sample_offset_ns(rate, n));
            QVERIFY2(std::fabs(interval - period_ns) < 1.0, QByteArray::number(qulonglong(n)));
        }
    }
}

void tst_Engine::streamOnLoopback() {
    UdpReceiver receiver;
    engine::Engine engine({stream_to(receiver, core::Rate{100, 1})});
    const auto received = receiver.collect(1500ms);
    engine.stop();

    std::vector<std::uint64_t> counters;
    std::size_t constants = 0;
    for (const auto& datagram : received) {
        const wire::Decoded decoded = wire::text::decode(datagram.bytes);
        const auto* observation = std::get_if<wire::Observation>(&decoded);
        QVERIFY(observation);
        if (observation->kind == wire::Observation::Kind::constants) {
            QCOMPARE(datagram.bytes,
                     wire::text::constants_message(core::TrackingFrame().snapshot()));
            ++constants;
            continue;
        }
        counters.push_back(*observation->sequence);
        QCOMPARE(observation->values[5], std::optional<double>(5.25));
    }
    // A hundred samples a second from the counter 0 on, none lost or doubled, and the
    // constants message once a second, the first a second after the start.
    QVERIFY2(counters.size() >= 120 && counters.size() <= 160,
             QByteArray::number(qulonglong(counters.size())));
    for (std::size_t i = 0; i < counters.size(); ++i) {
        QCOMPARE(counters[i], std::uint64_t(i));
    }
    QCOMPARE(constants, std::size_t(1));
    const engine::Outbox::StreamStatus status = engine.stream_status(0);
    QCOMPARE(status.samples, std::uint64_t(counters.size()));
    QVERIFY2(std::fabs(status.achieved_rate - 100.0) < 5.0,
             QByteArray::number(status.achieved_rate));
    QCOMPARE(engine.counts(0, 0).sent, std::uint64_t(received.size()));
    QCOMPARE(engine.counts(0, 0).refused, std::uint64_t(0));
}

// Each stream counts its own samples, whatever the others do.
void tst_Engine::streamsKeepTheirOwnCounters() {
    UdpReceiver slow;
    UdpReceiver fast;
    engine::Engine engine(
        {stream_to(slow, core::Rate{25, 1}), stream_to(fast, core::Rate{60000, 1001})});
    const auto from_fast = fast.collect(800ms);
    engine.stop();
    const auto from_slow = slow.collect(100ms);
    for (const auto* received : {&from_slow, &from_fast}) {
        std::uint64_t expected = 0;
        for (const auto& datagram : *received) {
            if (is_message(datagram.bytes, "PA")) {
                QCOMPARE(message_items(datagram.bytes).back(), std::to_string(expected++));
            }
        }
        QVERIFY(expected >= 10);
    }
}

// The record holds every datagram as encoded, in the order sent, with its due time; a due
// time is never later than the send.
void tst_Engine::recordAgreesWithWhatArrived() {
    UdpReceiver receiver;
    engine::Engine engine({stream_to(receiver, core::Rate{50, 1})}, true);
    const auto received = receiver.collect(1200ms);
    engine.stop();
    const auto late = receiver.collect(100ms);
    const std::vector<engine::SentDatagram> records = engine.take_sent();
    QCOMPARE(records.size(), received.size() + late.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        const engine::SentDatagram& record = records[i];
        QVERIFY(record.taken);
        QVERIFY(record.sent_ns >= record.due_ns);
        if (i > 0) {
            QVERIFY(record.due_ns >= records[i - 1].due_ns);
        }
        const bool sample = record.meaning.kind == wire::Observation::Kind::sample;
        core::FrameSnapshot snapshot = core::TrackingFrame().snapshot();
        if (sample) {
            for (std::size_t c = 0; c < core::channel_count; ++c) {
                QVERIFY(record.meaning.values[c]);
                snapshot.values[c] = *record.meaning.values[c];
            }
            QVERIFY(record.meaning.sequence);
            snapshot.counter = *record.meaning.sequence;
        }
        const std::string expected = sample ? wire::text::parameters_message(snapshot)
                                            : wire::text::constants_message(snapshot);
        QCOMPARE(received[i].bytes, expected);
    }
    QVERIFY(engine.take_sent().empty());
}

void tst_Engine::stopEndsSending() {
    UdpReceiver receiver;
    engine::Engine engine({stream_to(receiver, core::Rate{1000, 1})});
    QVERIFY(receiver.wait_for("PA", 2000ms));
    engine.stop();
    engine.stop();
    receiver.drain();
    QVERIFY(!receiver.receive(100ms));
}

// One outbox sends every stream from its one socket: each datagram is counted for its stream
// and destination (taken, refused for want of an address, dropped by a fault), a destination
// two streams share is looked up once, and the record names each stream as it was described.
void tst_Engine::outboxCountsPerStreamAndDestination() {
    UdpReceiver receiver;
    net::SendSocket socket;
    engine::SendRecord record;
    engine::Outbox outbox(socket, &record);
    const net::HostPort here = net::HostPort::of({0x7f000001, receiver.port()});
    engine::FaultSettings all_lost;
    all_lost.loss_percent = 100.0;
    const std::uint32_t first = outbox.add_stream(
        {"1", "text", {{here, {}}, {net::HostPort{"nosuch.invalid", 9, {}}, {}}}, 0});
    const std::uint32_t second = outbox.add_stream({"2", "freed", {{here, all_lost}}, 0});
    QCOMPARE(std::pair(first, second), std::pair(0U, 1U));
    for (std::uint32_t stream : {first, second}) {
        for (std::uint32_t destination = 0; destination < (stream == first ? 2U : 1U);
             ++destination) {
            engine::Outgoing outgoing;
            outgoing.route = {stream, destination};
            outgoing.bytes = "stream " + std::to_string(stream);
            outgoing.record = std::make_unique<engine::SentDatagram>();
            outgoing.record->route = outgoing.route;
            outbox.post(std::move(outgoing), 0);
        }
    }
    outbox.flush();
    const auto arrived = receiver.receive(2000ms);
    QVERIFY(arrived);
    QCOMPARE(arrived->bytes, std::string("stream 0"));
    QVERIFY(!receiver.receive(100ms));

    const auto counts = [&](std::size_t stream, std::size_t destination) {
        const engine::Outbox::Counts c = outbox.counts(stream, destination);
        return std::tuple(c.sent, c.refused, c.dropped);
    };
    QCOMPARE(counts(0, 0), std::tuple(1ULL, 0ULL, 0ULL));
    QCOMPARE(counts(0, 1), std::tuple(0ULL, 1ULL, 0ULL));
    QCOMPARE(counts(1, 0), std::tuple(0ULL, 0ULL, 1ULL));
    QCOMPARE(outbox.stream_count(), std::size_t(2));

    const engine::SendRecord::Taken taken = record.take();
    QCOMPARE(taken.streams.size(), std::size_t(2));
    QCOMPARE(taken.streams[1].camera, std::string("2"));
    QCOMPARE(taken.streams[1].format, std::string("freed"));
    QCOMPARE(taken.streams[0].destinations,
             (std::vector<std::string>{here.text(), "nosuch.invalid:9"}));
    QCOMPARE(taken.sent.size(), std::size_t(3));
    QVERIFY(taken.sent[0].taken);
    QVERIFY(!taken.sent[1].taken);
    QVERIFY(taken.sent[2].fault.lost);
}

void tst_Engine::liveClockWakesForWhatItWatches_data() {
    QTest::addColumn<bool>("precise");
    QTest::newRow("timer at the deadline") << false;
    QTest::newRow("precise: timer ahead, then the clock") << true;
}

// The live clock sleeps to its deadline, never returning before it, or until a socket it
// watches is readable, or until another thread wakes or stops it; a deadline already behind
// returns at once. A precise clock does the same.
void tst_Engine::liveClockWakesForWhatItWatches() {
    QFETCH(bool, precise);
    engine::LiveClock clock;
    if (precise) {
        clock.precise();
    }
    UdpReceiver receiver;
    const int watched = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = net::Endpoint{0x7f000001, 0}.socket_address();
    socklen_t length = sizeof address;
    QCOMPARE(::bind(watched, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::getsockname(watched, reinterpret_cast<sockaddr*>(&address), &length), 0);
    clock.watch(watched);

    const std::int64_t start = clock.now_ns();
    QVERIFY(clock.wait_until(start - 1'000'000));
    QVERIFY(clock.wait_until(start + 20'000'000));
    QVERIFY(clock.now_ns() >= start + 20'000'000);
    // Waiting ahead returns no sooner than the lead before the deadline, a precise clock's: the
    // run makes its datagrams then and waits out the rest before it sends.
    QCOMPARE(clock.make_ahead_ns(), precise ? engine::LiveClock::default_precise_lead_ns : 0);
    const std::int64_t ahead_of = clock.now_ns() + 20'000'000;
    QVERIFY(clock.wait_ahead(ahead_of));
    QVERIFY(clock.now_ns() >= ahead_of - clock.make_ahead_ns());
    QVERIFY(clock.wait_until(ahead_of));
    QVERIFY(clock.now_ns() >= ahead_of);
    // Deadlines closer together than the precise lead, and farther apart.
    for (const std::int64_t step : {100'000, 2'000'000}) {
        for (int i = 1; i <= 5; ++i) {
            const std::int64_t due = clock.now_ns() + step;
            QVERIFY(clock.wait_until(due));
            QVERIFY(clock.now_ns() >= due);
        }
    }

    std::thread sender([&] {
        std::this_thread::sleep_for(50ms);
        const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::sendto(out, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(out);
    });
    const std::int64_t before_datagram = clock.now_ns();
    QVERIFY(clock.wait_until(before_datagram + 30'000'000'000));
    QVERIFY(clock.now_ns() - before_datagram < 10'000'000'000);
    sender.join();
    char byte = 0;
    QCOMPARE(::recv(watched, &byte, 1, 0), 1);

    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        clock.stop();
    });
    const std::int64_t before_stop = clock.now_ns();
    QVERIFY(!clock.wait_until(std::nullopt));
    QVERIFY(clock.now_ns() - before_stop < 10'000'000'000);
    stopper.join();
    QVERIFY(!clock.wait_until(clock.now_ns() + 1'000'000'000));
    ::close(watched);

    engine::VirtualClock virtual_clock(100);
    QVERIFY(virtual_clock.wait_until(500));
    QVERIFY(virtual_clock.wait_until(300));
    QCOMPARE(virtual_clock.now_ns(), std::int64_t(500));
    QVERIFY(!virtual_clock.wait_until(std::nullopt));
}

// A stream on a timeline of its own falls due at the offsets it gives, even two at once;
// once it gives none, the stream sends nothing more (its next constants message neither) and
// the timetable has nothing left. On a clock that makes ahead (a precise one) the run makes
// each wake's datagrams the lead before their due time and still sends them at it, the same.
void tst_Engine::timelineEndsTheStream_data() {
    QTest::addColumn<std::int64_t>("ahead_ns");
    QTest::addColumn<int>("aheads");
    QTest::newRow("made at the due time") << std::int64_t(0) << 0;
    QTest::newRow("made 0.3 ms ahead, four wakes") << std::int64_t(300'000) << 4;
}

void tst_Engine::timelineEndsTheStream() {
    QFETCH(std::int64_t, ahead_ns);
    QFETCH(int, aheads);
    engine::StreamSettings settings;
    settings.encoder = std::make_shared<wire::text::TextStream>();
    settings.timeline = timeline({0, 5'000'000, 5'000'000, 1'500'000'000});
    settings.destinations.push_back({net::HostPort::of({0x7f000001, 9}), {}});
    engine::StreamSet timetable({settings}, false);
    constexpr std::int64_t start_ns = 7'000'000'000;
    AheadClock clock(start_ns, ahead_ns);
    CollectingTransport transport(clock);
    engine::Outbox outbox(transport);
    outbox.add_stream(engine::out_stream(settings));
    timetable.start(start_ns, 0);
    QVERIFY(engine::run(clock, timetable, outbox));
    QCOMPARE(clock.aheads, aheads);
    const std::vector<CollectingTransport::Sent>& out = transport.sent;
    const std::vector<std::pair<std::int64_t, std::string>> expected{{0, "PA"},
                                                                     {5'000'000, "PA"},
                                                                     {5'000'000, "PA"},
                                                                     {1'000'000'000, "CA"},
                                                                     {1'500'000'000, "PA"}};
    QCOMPARE(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        QCOMPARE(out[i].sent_ns - start_ns, expected[i].first);
        QVERIFY2(is_message(out[i].bytes, expected[i].second), out[i].bytes.c_str());
    }
    // With no values given, every channel is 0.
    QCOMPARE(out[0].bytes, wire::text::parameters_message(core::FrameSnapshot{}));
}

// An engine whose streams end says so once, after the last datagram went out; one stopped
// before its streams end does not.
void tst_Engine::finishedOnceTheStreamsEnd() {
    UdpReceiver receiver;
    std::atomic<int> finished{0};
    engine::StreamSettings settings = stream_to(receiver, core::Rate{50, 1});
    settings.timeline = timeline({0, 10'000'000, 20'000'000});
    engine::Engine engine({settings}, false, 1, [&] { ++finished; });
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 1, 10000);
    for (std::uint64_t n = 0; n < 3; ++n) {
        const auto datagram = receiver.receive(0ms);
        QVERIFY(datagram);
        QCOMPARE(message_items(datagram->bytes).back(), std::to_string(n));
    }
    QVERIFY(!receiver.receive(0ms));

    std::atomic<int> stopped_early{0};
    engine::Engine endless({stream_to(receiver, core::Rate{1000, 1})}, false, 1,
                           [&] { ++stopped_early; });
    QVERIFY(receiver.wait_for("PA", 2000ms));
    endless.stop();
    QCOMPARE(stopped_early.load(), 0);
}

void tst_Engine::offsetsFromAFractionalStart_data() {
    QTest::addColumn<core::Rate>("rate");
    QTest::addColumn<qulonglong>("num");  // of the start's fraction of a nanosecond
    QTest::addColumn<qulonglong>("den");
    QTest::newRow("59.94, a third") << core::Rate{60000, 1001} << 1ULL << 3ULL;
    QTest::newRow("59.94, just under one") << core::Rate{60000, 1001} << 59999ULL << 60000ULL;
    QTest::newRow("59.94, the least") << core::Rate{60000, 1001} << 1ULL << 60000ULL;
    QTest::newRow("23.976, a half") << core::Rate{24000, 1001} << 1ULL << 2ULL;
    QTest::newRow("25, a quarter") << core::Rate{25, 1} << 1ULL << 4ULL;
    QTest::newRow("7/3, two sevenths") << core::Rate{7, 3} << 2ULL << 7ULL;
    QTest::newRow("a tracker 50 ppm fast of 59.94")
        << core::Rate{60000ULL * 1'000'050'000ULL, 1001ULL * 1'000'000'000ULL} << 5ULL << 6ULL;
}

// From a start a fraction of a nanosecond after a whole one, as on a frame grid, sample n is
// the ceiling of that exact start plus n periods, over a billion samples and more.
void tst_Engine::offsetsFromAFractionalStart() {
    QFETCH(core::Rate, rate);
    QFETCH(qulonglong, num);
    QFETCH(qulonglong, den);
    const engine::Timeline timeline = engine::Timeline(rate).starting_at_fraction(num, den);
    __extension__ using Exact = unsigned __int128;
    for (const std::uint64_t n :
         {std::uint64_t(0), std::uint64_t(1), std::uint64_t(2), std::uint64_t(999),
          std::uint64_t(1000), std::uint64_t(1001), std::uint64_t(35964), std::uint64_t(60000),
          std::uint64_t(86'400'000), std::uint64_t(999'999'999), std::uint64_t(1'000'000'000),
          std::uint64_t(123'456'789'012)}) {
        const Exact sum = Exact(num) * rate.num + Exact(n) * rate.den * 1'000'000'000u * den;
        const Exact divisor = Exact(den) * rate.num;
        const auto expected = std::int64_t((sum + divisor - 1) / divisor);
        QCOMPARE(timeline.offset_ns(n), std::optional<std::int64_t>(expected));
    }
}

void tst_Engine::frameGridPoints_data() {
    QTest::addColumn<core::Rate>("rate");
    QTest::addColumn<core::Phase>("phase");
    QTest::addColumn<qint64>("tick_1_ns");  // tick 1 plus the phase, floored
    QTest::newRow("59.94, on the tick")
        << core::Rate{60000, 1001} << core::Phase{} << qint64(16'683'333);
    QTest::newRow("59.94, a quarter")
        << core::Rate{60000, 1001} << core::Phase{core::Phase::Kind::fraction, 250'000'000}
        << qint64(20'854'166);
    QTest::newRow("25, 2 ms") << core::Rate{25, 1}
                              << core::Phase{core::Phase::Kind::time, 2'000'000}
                              << qint64(42'000'000);
    QTest::newRow("23.976, just under a period")
        << core::Rate{24000, 1001} << core::Phase{core::Phase::Kind::time, 41'708'332}
        << qint64(41'708'333 + 41'708'332);
}

// Frame n plus the phase is exact; the first point at or after a time is that point itself
// when the time is on it, and the next one a nanosecond after.
void tst_Engine::frameGridPoints() {
    QFETCH(core::Rate, rate);
    QFETCH(core::Phase, phase);
    QFETCH(qint64, tick_1_ns);
    const auto made = core::FrameGrid::make(rate, phase);
    QVERIFY(std::holds_alternative<core::FrameGrid>(made));
    const core::FrameGrid grid = std::get<core::FrameGrid>(made);
    QCOMPARE(grid.point(1).ns, tick_1_ns);
    // 2026-01-01 on TAI, and a point of the grid near it.
    const std::int64_t tai_ns = 1'767'225'637'000'000'000;
    const std::uint64_t n = grid.first_at_or_after(tai_ns);
    QVERIFY(grid.point(n).ns >= tai_ns);
    QVERIFY(grid.point(n - 1).ns < tai_ns);
    QCOMPARE(grid.first_at_or_after(grid.point(n).ns), n);
    QCOMPARE(grid.first_at_or_after(grid.point(n).ns + 1), n + 1);
    // A whole number of seconds of frames later, the point is that many seconds later.
    QCOMPARE(grid.point(n + 3600 * rate.num).ns - grid.point(n).ns,
             std::int64_t(3600 * rate.den) * 1'000'000'000);
}

QTEST_GUILESS_MAIN(tst_Engine)
#include "tst_engine.moc"
