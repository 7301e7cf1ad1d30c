// A sender against real sockets on 127.0.0.1: schedule, counter, enable flag, stop, and the
// address texts an operator may type.
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "AddressTexts.h"
#include "UdpReceiver.h"
#include "core/Clock.h"
#include "sender/Sender.h"
#include "wire/text/Encoder.h"

using namespace std::chrono_literals;

namespace {

std::uint64_t counter_of(const UdpReceiver::Datagram& datagram) {
    return std::stoull(message_items(datagram.bytes).back());
}

in_addr loopback(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

// A host-name lookup that blocks until the test releases it, then answers what it is told.
struct ControlledLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::optional<in_addr> answer;
    std::atomic<int> calls{0};
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};

    void release(std::optional<in_addr> address) {
        {
            std::lock_guard lock(mutex);
            released = true;
            answer = address;
        }
        changed.notify_all();
    }

    static net::AddressResolver::Lookup as_lookup(const std::shared_ptr<ControlledLookup>& state) {
        return [state](const std::string&) {
            ++state->calls;
            const int now = ++state->in_flight;
            for (int most = state->most_in_flight; now > most;) {
                state->most_in_flight.compare_exchange_weak(most, now);
            }
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released; });
            const auto answer = state->answer;
            --state->in_flight;
            return answer;
        };
    }
};

net::AddressResolver::Lookup failing_lookup() {
    return [](const std::string&) { return std::optional<in_addr>{}; };
}

}  // namespace

class tst_Sender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void schedule();
    void twoSendersShareTheCounter();
    void disabledSenderIsSilent();
    void stopIsFinal();
    void failedSendsKeepCounting_data();
    void failedSendsKeepCounting();
    void numericFormsSendLikeDotted_data();
    void numericFormsSendLikeDotted();
    void hangingLookupHoldsNobody();
    void lookupStartsWhenBuiltNotWhenEnabled();
    void hostNameIsFollowedWhenItsAddressChanges();
};

void tst_Sender::schedule() {
    UdpReceiver receiver;
    core::TrackingFrame frame;
    const double start = core::monotonic_seconds();
    sender::Sender sender(frame, "127.0.0.1", receiver.port());
    auto received = receiver.collect(2500ms);
    sender.stop();
    // A message sent between the end of the collection and the stop still counts.
    for (auto& late : receiver.collect(300ms)) {
        received.push_back(std::move(late));
    }

    std::vector<UdpReceiver::Datagram> params;
    std::vector<UdpReceiver::Datagram> constants;
    for (const auto& datagram : received) {
        (is_message(datagram.bytes, "PA") ? params : constants).push_back(datagram);
    }
    QVERIFY2(params.size() >= 100 && params.size() <= 140,
             QByteArray::number(qulonglong(params.size())));
    // The first comes one parameters interval after the start, not at once: the schedule
    // starts with nothing due.
    const double first_after = params.front().arrival - start;
    QVERIFY2(first_after > 0.015 && first_after < 0.5, QByteArray::number(first_after));
    for (std::size_t i = 0; i < params.size(); ++i) {
        QCOMPARE(counter_of(params[i]), std::uint64_t(i));
    }
    QCOMPARE(frame.counter.load(), std::uint64_t(params.size()));

    QCOMPARE(constants.size(), std::size_t(2));
    QCOMPARE(constants[0].bytes, wire::text::constants_message(frame.snapshot()));
    QVERIFY(constants[0].arrival - start > 0.9 && constants[0].arrival - start < 1.6);
    QVERIFY(constants[1].arrival - constants[0].arrival > 0.5);
    // Loopback loses nothing, so every datagram the system took arrives.
    const std::size_t late = receiver.collect(200ms).size();
    QCOMPARE(sender.sent_messages(), std::uint64_t(received.size() + late));
}

void tst_Sender::twoSendersShareTheCounter() {
    UdpReceiver receiver;
    core::TrackingFrame frame;
    sender::Sender first(frame, "127.0.0.1", receiver.port());
    sender::Sender second(frame, "127.0.0.1", receiver.port());
    const auto received = receiver.collect(1500ms);
    first.stop();
    second.stop();
    receiver.drain();

    std::size_t params = 0;
    for (const auto& datagram : received) {
        params += is_message(datagram.bytes, "PA");
    }
    // Both streams arrive, and no increment of the shared counter is lost.
    QVERIFY2(params >= 120 && params <= 170, QByteArray::number(qulonglong(params)));
    QVERIFY(frame.counter >= params);
}

void tst_Sender::disabledSenderIsSilent() {
    UdpReceiver receiver;
    core::TrackingFrame frame;
    sender::Sender sender(frame, "127.0.0.1", receiver.port());
    sender.set_enabled(false);
    QVERIFY(!receiver.receive(1200ms));
    QCOMPARE(frame.counter.load(), std::uint64_t(0));

    // Enabling resumes at the next due time, without a burst for the time spent disabled.
    sender.set_enabled(true);
    const double enabled_at = core::monotonic_seconds();
    const auto first = receiver.wait_for("PA", 1000ms);
    QVERIFY(first);
    QVERIFY(first->arrival - enabled_at < 0.5);
    const auto after = receiver.collect(200ms);
    QVERIFY2(after.size() <= 20, QByteArray::number(qulonglong(after.size())));
}

void tst_Sender::stopIsFinal() {
    UdpReceiver receiver;
    core::TrackingFrame frame;
    sender::Sender sender(frame, "127.0.0.1", receiver.port());
    QVERIFY(receiver.wait_for("PA", 1000ms));

    // How prompt a stop is, the Worker test and the benchmarks show; here it must end it.
    sender.stop();
    sender.stop();

    receiver.drain();
    const std::uint64_t counter = frame.counter;
    QVERIFY(!receiver.receive(200ms));
    QCOMPARE(frame.counter.load(), counter);
}

void tst_Sender::failedSendsKeepCounting_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("port");
    for (const AddressText& address : unreachable_address_texts()) {
        QTest::newRow(address.name) << address.text << 60001;
    }
    QTest::newRow("port 0") << QByteArray("127.0.0.1") << 0;
    QTest::newRow("port out of range") << QByteArray("127.0.0.1") << 70000;
}

void tst_Sender::failedSendsKeepCounting() {
    QFETCH(QByteArray, address);
    QFETCH(int, port);
    core::TrackingFrame frame;
    sender::Sender sender(frame, address.toStdString(), port, failing_lookup());
    QTRY_VERIFY_WITH_TIMEOUT(frame.counter >= 10, 3000);
    const double before = core::monotonic_seconds();
    sender.stop();
    QVERIFY(core::monotonic_seconds() - before < 1.0);
    QCOMPARE(sender.sent_messages(), std::uint64_t(0));
}

void tst_Sender::numericFormsSendLikeDotted_data() {
    QTest::addColumn<QByteArray>("address");
    for (const AddressText& address : loopback_numeric_forms()) {
        QTest::newRow(address.name) << address.text;
    }
}

void tst_Sender::numericFormsSendLikeDotted() {
    QFETCH(QByteArray, address);
    UdpReceiver receiver;
    core::TrackingFrame frame;
    // Numeric text never goes to the host-name lookup.
    std::atomic<int> lookups{0};
    sender::Sender sender(frame, address.toStdString(), receiver.port(), [&](const std::string&) {
        ++lookups;
        return std::optional<in_addr>{};
    });
    const auto datagram = receiver.wait_for("PA", 1000ms);
    sender.stop();
    QVERIFY(datagram);
    QCOMPARE(lookups.load(), 0);
}

void tst_Sender::hangingLookupHoldsNobody() {
    UdpReceiver receiver;
    core::TrackingFrame frame;
    auto lookup = std::make_shared<ControlledLookup>();
    auto sender = std::make_unique<sender::Sender>(frame, "tracker.studio", receiver.port(),
                                                   ControlledLookup::as_lookup(lookup));

    // While no address is known, due messages are lost and still counted.
    QTRY_VERIFY_WITH_TIMEOUT(frame.counter >= 25, 3000);
    QVERIFY(!receiver.receive(0ms));
    QCOMPARE(lookup->calls.load(), 1);

    const double before = core::monotonic_seconds();
    sender->stop();
    sender.reset();
    QVERIFY2(core::monotonic_seconds() - before < 1.0, "stop waited for the lookup");

    // The lookup in flight finishes after its sender is gone, harmlessly.
    lookup->release(loopback("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(lookup->in_flight.load(), 0, 2000);
    QVERIFY(!receiver.receive(100ms));
}

// The window builds a row's sender whatever its Active box says. The host name's lookup
// starts then, so ticking the box later loses no message to a lookup still under way.
void tst_Sender::lookupStartsWhenBuiltNotWhenEnabled() {
    UdpReceiver receiver;
    core::TrackingFrame frame;
    auto lookup = std::make_shared<ControlledLookup>();
    sender::Sender sender(frame, "tracker.studio", receiver.port(),
                          ControlledLookup::as_lookup(lookup));
    sender.set_enabled(false);
    QTRY_COMPARE_WITH_TIMEOUT(lookup->calls.load(), 1, 2000);
    lookup->release(loopback("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(lookup->in_flight.load(), 0, 2000);
    QCOMPARE(frame.counter.load(), std::uint64_t(0));

    sender.set_enabled(true);
    const auto first = receiver.wait_for("PA", 1000ms);
    sender.stop();
    QVERIFY(first);
    QCOMPARE(message_items(first->bytes).back(), std::string("0"));
}

void tst_Sender::hostNameIsFollowedWhenItsAddressChanges() {
    UdpReceiver first;
    UdpReceiver second(first.port(), "127.0.0.2");
    core::TrackingFrame frame;
    auto lookup = std::make_shared<ControlledLookup>();
    lookup->release(loopback("127.0.0.1"));
    sender::Sender sender(frame, "tracker.studio", first.port(),
                          ControlledLookup::as_lookup(lookup));
    QVERIFY(first.wait_for("PA", 1000ms));

    lookup->release(loopback("127.0.0.2"));
    QVERIFY(second.wait_for("PA", 3000ms));
    sender.stop();
    // Refreshed about once a second, one lookup at a time.
    QVERIFY2(lookup->calls <= 6, QByteArray::number(lookup->calls.load()));
    QCOMPARE(lookup->most_in_flight.load(), 1);
}

QTEST_GUILESS_MAIN(tst_Sender)
#include "tst_sender.moc"
