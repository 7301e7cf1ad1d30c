// The whole program through its window, for about a minute of hostile, seeded random edits
// by object name: every datagram that arrives is well-formed, threads, file descriptors and
// memory come back to where they were, and the window still closes promptly with exit 0.
// TRACKGEN_SOAK_SEED repeats a run; TRACKGEN_SOAK_SECONDS sets its length.
#include <QTest>
#include <QTimer>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AddressTexts.h"
#include "LocalResolver.h"
#include "UdpReceiver.h"
#include "WindowUnderTest.h"
#include "core/Clock.h"
#include "gui/WidgetNames.h"
#include "net/AddressResolver.h"
#include "net/Endpoint.h"
#include "wire/text/Decoder.h"
#include "wire/text/Encoder.h"
#include "wire/text/NumberText.h"

using namespace std::chrono_literals;

namespace {

int argc = 1;
char program_name[] = "tst_soak";
char* argv[] = {program_name, nullptr};

// The ports the soak chooses from: twelve with a receiver each, and a few that nobody listens
// on. They lie apart from the program's default ports, which other copies of the program on
// the same machine send to.
constexpr int first_listened_port = 60101;
constexpr int listened_port_count = 12;
constexpr int silent_ports[] = {0, 1, 65535, 60099};

// The limit boxes' range, and so the bound of every channel value.
constexpr double limit_bound = 100000.0;

// Growth of the resident set allowed from the end of the warm-up to the end of the soak.
constexpr std::size_t rss_growth_bound = 4 << 20;

// Faults kept for the report; the count goes on.
constexpr std::size_t faults_shown = 5;

double soak_seconds() {
    bool ok = false;
    const double seconds = qEnvironmentVariable("TRACKGEN_SOAK_SECONDS").toDouble(&ok);
    return ok ? seconds : 60.0;
}

std::uint64_t soak_seed() {
    bool ok = false;
    const std::uint64_t seed = qEnvironmentVariable("TRACKGEN_SOAK_SEED").toULongLong(&ok);
    return ok ? seed : std::random_device{}();
}

std::size_t directory_entries(const char* path) {
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        qFatal("cannot list %s", path);
    }
    std::size_t count = 0;
    while (const dirent* entry = readdir(directory)) {
        count += entry->d_name[0] != '.';
    }
    closedir(directory);
    return count;
}

std::size_t thread_count() { return directory_entries("/proc/self/task"); }

std::size_t open_descriptor_count() { return directory_entries("/proc/self/fd"); }

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident_pages = 0;
    statm >> pages >> resident_pages;
    return resident_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether datagrams to `text` stay on this machine: the system's parser reads it as a
// loopback address or as the broadcast address (which a socket without permission cannot
// send to), or it is a name, of which only "localhost" resolves here (LocalResolver.h).
bool stays_on_this_machine(const QString& text) {
    const auto address = net::parse_ipv4(text.toStdString());
    if (!address) {
        return true;
    }
    const std::uint32_t host = *address;
    return host >> 24 == 127 || host == INADDR_BROADCAST;
}

// What is wrong with a received datagram, or nothing: the decoder's verdict, and beyond it
// what the window can send. Every value lies within the limit boxes' range, the constants
// message is the record's own, and no counter received exceeds `counter_now`, the frame's
// counter read after the datagram arrived (a sender reads the counter before it sends and
// increments it after).
std::optional<std::string> fault_in(const std::string& bytes, std::uint64_t counter_now) {
    const wire::Decoded decoded = wire::text::decode(bytes);
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        return std::string(fault->reason) + ": " + fault->detail;
    }
    const auto& observation = std::get<wire::Observation>(decoded);
    if (observation.kind == wire::Observation::Kind::constants) {
        if (bytes != wire::text::constants_message(core::TrackingFrame().snapshot())) {
            return "constants message";
        }
        return std::nullopt;
    }
    for (const std::optional<double>& value : observation.values) {
        if (!value || !std::isfinite(*value) || std::fabs(*value) > limit_bound) {
            return "value " + (value ? wire::text::number_text(*value) : std::string("missing"));
        }
    }
    if (!observation.sequence || *observation.sequence > counter_now) {
        return "counter " + (observation.sequence ? std::to_string(*observation.sequence)
                                                  : std::string("missing"));
    }
    return std::nullopt;
}

// Sends one key press and release carrying `text`, whatever its script.
void type_text(QWidget* widget, const QString& text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text, Qt::NoModifier);
}

}  // namespace

class tst_Soak : public QObject {
    Q_OBJECT

private:
    template <typename Widget>
    Widget* widget(const QString& name) {
        auto* found = main->window().findChild<Widget*>(name);
        if (!found) {
            qFatal("no widget %s", qPrintable(name));
        }
        return found;
    }

    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }

    int random_port();
    QString random_address();
    QLineEdit* random_address_field() {
        return widget<QLineEdit>(gui::slot_widget_name("IP_LE", pick(gui::Main::slot_count)));
    }

    void set_address();
    void type_address();
    void erase_address();
    void set_port();
    void type_port();
    void toggle_active();
    void toggle_channel();
    void set_limit();
    void type_limit();
    void rebuild_storm();
    void edit_at_random();
    void restore_start_up_state();
    void drain();

    std::unique_ptr<WindowUnderTest> main;
    std::vector<std::unique_ptr<UdpReceiver>> receivers;
    std::mt19937_64 random;
    QStringList address_pool;

    std::size_t threads_after_start_up = 0;
    std::size_t descriptors_after_start_up = 0;
    std::size_t resident_after_warm_up = 0;
    std::size_t resident_at_end = 0;
    std::size_t edits = 0;
    std::size_t parameters_received = 0;
    std::size_t constants_received = 0;
    std::size_t fault_count = 0;
    QStringList faults;

private Q_SLOTS:
    void initTestCase();

    void everyDatagramIsWellFormed();
    void threadsAndDescriptorsComeBack();
    void memoryStaysFlat();
    void windowClosesWithExitZeroWithinASecond();
};

int tst_Soak::random_port() {
    if (chance(0.8)) {
        return first_listened_port + int(pick(listened_port_count));
    }
    return silent_ports[pick(std::size(silent_ports))];
}

QString tst_Soak::random_address() { return address_pool[int(pick(address_pool.size()))]; }

void tst_Soak::set_address() { random_address_field()->setText(random_address()); }

// A burst of keys at the end of the text or over all of it. A key that would make the text a
// number outside this machine is left out.
void tst_Soak::type_address() {
    static const QStringList keys = [] {
        QStringList all;
        for (const QChar key : QStringLiteral("abz019.:;$()`|&'\" -_%\\")) {
            all << key;
        }
        all << QStringLiteral("\u00f6") << QStringLiteral("\u6771") << QStringLiteral("\U0001f4f7");
        return all;
    }();
    QLineEdit* field = random_address_field();
    field->end(false);
    if (chance(0.5)) {
        field->selectAll();
    }
    for (std::size_t i = 1 + pick(40); i > 0; --i) {
        const QString& key = keys[int(pick(keys.size()))];
        const QString before = field->hasSelectedText() ? QString() : field->text();
        if (!stays_on_this_machine(before + key)) {
            continue;
        }
        type_text(field, key);
        QVERIFY2(field->text() == before + key, "a key did not land at the end of the text");
    }
}

// A burst of backspaces, stopping before a text that is a number outside this machine.
void tst_Soak::erase_address() {
    QLineEdit* field = random_address_field();
    field->end(false);
    for (std::size_t i = 1 + pick(15); i > 0 && !field->text().isEmpty(); --i) {
        QString shorter = field->text();
        shorter.chop(shorter.size() >= 2 && QChar(shorter.back()).isLowSurrogate() ? 2 : 1);
        if (!stays_on_this_machine(shorter)) {
            return;
        }
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->text(), shorter);
    }
}

void tst_Soak::set_port() {
    widget<QSpinBox>(gui::slot_widget_name("Port_SB", pick(gui::Main::slot_count)))
        ->setValue(random_port());
}

// Digit by digit: every prefix of the number is a port in turn.
void tst_Soak::type_port() {
    auto* box = widget<QSpinBox>(gui::slot_widget_name("Port_SB", pick(gui::Main::slot_count)));
    box->selectAll();
    QTest::keyClicks(box, QString::number(random_port()));
}

void tst_Soak::toggle_active() {
    QTest::keyClick(
        widget<QCheckBox>(gui::slot_widget_name("SendData_CB", pick(gui::Main::slot_count))),
        Qt::Key_Space);
}

void tst_Soak::toggle_channel() {
    QTest::keyClick(widget<QCheckBox>(
                        gui::channel_widget_name(core::channels[pick(core::channel_count)], "_CB")),
                    Qt::Key_Space);
}

// Extremes, equal and reversed limits, and anything between.
void tst_Soak::set_limit() {
    const core::Channel& channel = core::channels[pick(core::channel_count)];
    auto* low = widget<QDoubleSpinBox>(gui::channel_widget_name(channel, "_Min_SB"));
    auto* high = widget<QDoubleSpinBox>(gui::channel_widget_name(channel, "_Max_SB"));
    switch (pick(5)) {
        case 0:
            low->setValue(-limit_bound);
            break;
        case 1:
            high->setValue(limit_bound);
            break;
        case 2:
            low->setValue(high->value());
            break;
        case 3: {
            const double was_low = low->value();
            low->setValue(high->value());
            high->setValue(was_low);
            break;
        }
        default:
            (chance(0.5) ? low : high)
                ->setValue(
                    std::uniform_real_distribution<double>(-limit_bound, limit_bound)(random));
    }
}

// Key by key, over the whole box, texts the box takes and texts it refuses.
void tst_Soak::type_limit() {
    static const char* const texts[] = {"-100000", "100000", "99999999", "-0", "0.000001",
                                        "1e5",     "abc",    "--1",      ".5", "-45.678"};
    const core::Channel& channel = core::channels[pick(core::channel_count)];
    auto* box = widget<QDoubleSpinBox>(
        gui::channel_widget_name(channel, chance(0.5) ? "_Min_SB" : "_Max_SB"));
    box->selectAll();
    QTest::keyClicks(box, QString::fromLatin1(texts[pick(std::size(texts))]));
}

// Many rebuilds with no event processed between them.
void tst_Soak::rebuild_storm() {
    for (std::size_t i = 10 + pick(40); i > 0; --i) {
        if (chance(0.5)) {
            set_address();
        } else {
            set_port();
        }
    }
}

void tst_Soak::edit_at_random() {
    switch (pick(11)) {
        case 0:
        case 1:
            set_address();
            break;
        case 2:
            type_address();
            break;
        case 3:
            erase_address();
            break;
        case 4:
            set_port();
            break;
        case 5:
            type_port();
            break;
        case 6:
            toggle_active();
            break;
        case 7:
            toggle_channel();
            break;
        case 8:
            set_limit();
            break;
        case 9:
            type_limit();
            break;
        default:
            rebuild_storm();
    }
}

// The start-up state, each row on a port of its own with a receiver.
void tst_Soak::restore_start_up_state() {
    for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
        widget<QLineEdit>(gui::slot_widget_name("IP_LE", slot))
            ->setText(QStringLiteral("127.0.0.1"));
        widget<QSpinBox>(gui::slot_widget_name("Port_SB", slot))
            ->setValue(first_listened_port + int(slot));
        widget<QCheckBox>(gui::slot_widget_name("SendData_CB", slot))->setChecked(slot == 0);
    }
}

void tst_Soak::drain() {
    for (const auto& receiver : receivers) {
        while (const auto received = receiver->receive(0ms)) {
            const auto fault = fault_in(received->bytes, main->counter());
            if (fault) {
                if (++fault_count <= faults_shown) {
                    faults << QString::fromStdString(*fault) + " in " +
                                  QString::fromLatin1(QByteArray::fromStdString(received->bytes)
                                                          .toPercentEncoding(" "));
                }
            } else if (is_message(received->bytes, "CA")) {
                ++constants_received;
            } else {
                ++parameters_received;
            }
        }
    }
}

void tst_Soak::initTestCase() {
    const std::uint64_t seed = soak_seed();
    const double seconds = soak_seconds();
    qInfo("soak seed %llu for %.0f s (TRACKGEN_SOAK_SEED and TRACKGEN_SOAK_SECONDS change them)",
          static_cast<unsigned long long>(seed), seconds);
    random.seed(seed);

    for (const auto& texts : {unreachable_address_texts(), loopback_numeric_forms()}) {
        for (const AddressText& address : texts) {
            address_pool << as_typed(address.text);
        }
    }
    address_pool << QStringLiteral("localhost");
    for (const QString& address : address_pool) {
        QVERIFY2(stays_on_this_machine(address), qPrintable(address));
    }

    for (int port = first_listened_port; port < first_listened_port + listened_port_count; ++port) {
        receivers.push_back(std::make_unique<UdpReceiver>(std::uint16_t(port)));
    }
    main = std::make_unique<WindowUnderTest>(argc, argv);
    restore_start_up_state();
    QTest::qWait(200);
    threads_after_start_up = thread_count();
    descriptors_after_start_up = open_descriptor_count();

    // Warm-up: every address text in every row once, so that one-off costs (fonts for each
    // script, the resolver's files) are paid before memory is measured.
    for (const QString& address : address_pool) {
        for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
            widget<QLineEdit>(gui::slot_widget_name("IP_LE", slot))->setText(address);
        }
        QTest::qWait(20);
        drain();
    }

    const double start = core::monotonic_seconds();
    const double warm_up_end = start + seconds / 5;
    for (double now = start; now - start < seconds; now = core::monotonic_seconds()) {
        if (resident_after_warm_up == 0 && now >= warm_up_end) {
            resident_after_warm_up = resident_bytes();
        }
        edit_at_random();
        ++edits;
        if (QTest::currentTestFailed()) {
            return;
        }
        // Now and then a quiet spell, long enough for constants messages to fall due.
        QTest::qWait(chance(0.02) ? 1100 + int(pick(400)) : int(pick(25)));
        drain();
    }
    resident_at_end = resident_bytes();

    // The window is as it started and still sends both kinds of message.
    restore_start_up_state();
    const std::size_t constants_before = constants_received;
    const std::size_t parameters_before = parameters_received;
    QTRY_VERIFY_WITH_TIMEOUT(
        (drain(), constants_received > constants_before && parameters_received > parameters_before),
        3000);
}

void tst_Soak::everyDatagramIsWellFormed() {
    qInfo("%zu edits; %zu parameters and %zu constants messages received", edits,
          parameters_received, constants_received);
    QVERIFY2(fault_count == 0,
             qPrintable(
                 QString("%1 malformed, among them:\n%2").arg(fault_count).arg(faults.join('\n'))));
}

// Lookups run on threads of their own that end when their answer comes; none is pending
// once every row holds a numeric address again.
void tst_Soak::threadsAndDescriptorsComeBack() {
    QTRY_COMPARE_WITH_TIMEOUT(thread_count(), threads_after_start_up, 5000);
    QCOMPARE(open_descriptor_count(), descriptors_after_start_up);
}

void tst_Soak::memoryStaysFlat() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizer's allocator holds freed memory back; its leak check stands in");
#endif
    qInfo("resident set %zu KiB after the warm-up, %zu KiB at the end",
          resident_after_warm_up >> 10, resident_at_end >> 10);
    QVERIFY(resident_after_warm_up > 0);
    QVERIFY2(
        resident_at_end <= resident_after_warm_up + rss_growth_bound,
        qPrintable(QString("grew by %1 KiB")
                       .arg((qint64(resident_at_end) - qint64(resident_after_warm_up)) >> 10)));
}

void tst_Soak::windowClosesWithExitZeroWithinASecond() {
    double closed_at = 0.0;
    QTimer::singleShot(100, &main->window(), [&] {
        closed_at = core::monotonic_seconds();
        main->window().close();
    });
    const int exit_code = main->run();
    const double took = core::monotonic_seconds() - closed_at;
    QCOMPARE(exit_code, 0);
    QVERIFY2(took < 1.0, QByteArray::number(took));
    main.reset();
}

int main(int test_argc, char** test_argv) {
    tst_Soak test;
    return QTest::qExec(&test, test_argc, test_argv);
}

#include "tst_soak.moc"
