// The whole program through its window, found by object name, against the fixed ports.
#include <QTest>
#include <QTimer>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LocalResolver.h"
#include "UdpReceiver.h"
#include "WindowUnderTest.h"
#include "core/Clock.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

int argc = 1;
char program_name[] = "tst_window";
char* argv[] = {program_name, nullptr};

// Parameters-message items by position.
constexpr int pan_item = 5;
constexpr int x_item = 2;

double item_value(const UdpReceiver::Datagram& datagram, int item) {
    return std::stod(message_items(datagram.bytes).at(std::size_t(item)));
}

// The process's open descriptors and what each refers to ("socket:[1234]", a path, ...).
std::map<int, std::string> open_descriptors() {
    std::map<int, std::string> open;
    DIR* directory = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0) {
            open[std::atoi(entry->d_name)] = target;
        }
    }
    ::closedir(directory);
    return open;
}

// The descriptors, in rising order, of the sockets in `after` that were not open `before`.
std::vector<int> new_sockets(const std::map<int, std::string>& before,
                             const std::map<int, std::string>& after) {
    std::set<std::string> old;
    for (const auto& [fd, target] : before) {
        old.insert(target);
    }
    std::vector<int> sockets;
    for (const auto& [fd, target] : after) {
        if (target.rfind("socket:", 0) == 0 && old.count(target) == 0) {
            sockets.push_back(fd);
        }
    }
    return sockets;
}

// While it lives, the process has no descriptor to spare: the soft limit is lowered to
// `limit` and every free descriptor below it is taken, so a new one can only be made where
// one below the limit closes. Both are put back when it goes, a failed check included.
class DescriptorShortage {
public:
    explicit DescriptorShortage(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit lowered = _saved;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            _taken.push_back(fd);
        }
    }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;
    ~DescriptorShortage() {
        ::setrlimit(RLIMIT_NOFILE, &_saved);
        for (const int fd : _taken) {
            ::close(fd);
        }
    }

private:
    rlimit _saved{};
    std::vector<int> _taken;
};

}  // namespace

class tst_Window : public QObject {
    Q_OBJECT

private:
    template <typename Widget>
    Widget* widget(const char* name) {
        auto* found = main->window().findChild<Widget*>(QString::fromLatin1(name));
        if (!found) {
            qFatal("no widget %s", name);
        }
        return found;
    }

    std::unique_ptr<WindowUnderTest> main;

private Q_SLOTS:
    void init();
    void cleanup();

    void startupState();
    void limitDefaults_data();
    void limitDefaults();
    void onlySlotZeroSends();
    void activeBoxTogglesItsRowOnly();
    void addressEditRebuildsAndCounterRunsOn();
    void rowWithoutSocketLeavesTheOthersRebuilt();
    void tickedChannelSwingsOnScreenAndWire();
    void untickedChannelIsZero();
    void reversedLimitsAreAccepted();
    void limitsAreStoredAsTheBoxHoldsThem();
    void closeEndsWithExitZero();
    void interruptEndsTheProgram();
};

void tst_Window::init() { main = std::make_unique<WindowUnderTest>(argc, argv); }

void tst_Window::cleanup() { main.reset(); }

void tst_Window::startupState() {
    QCOMPARE(main->window().windowTitle(), QString("Halvorn Tracking Data Generator"));
    QCOMPARE(widget<QGroupBox>("groupBox")->title(), QString("Options"));
    QCOMPARE(widget<QGroupBox>("groupBox_2")->title(), QString("Test Data"));
    QCOMPARE(widget<QGroupBox>("groupBox_2")->sizePolicy().verticalStretch(), 1);
    QVERIFY(main->window().isVisible());

    QCOMPARE(widget<QCheckBox>("SendData_CB")->isChecked(), true);
    for (int row = 2; row <= 8; ++row) {
        QCOMPARE(widget<QCheckBox>(qPrintable(QString("SendData_CB_%1").arg(row)))->isChecked(),
                 false);
    }
    for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
        QCOMPARE(main->address_field(slot)->text(), QString("127.0.0.1"));
        QCOMPARE(main->port_box(slot)->value(), 60001 + int(slot));
        QCOMPARE(main->port_box(slot)->maximum(), 65535);
        QVERIFY(main->has_sender(slot));
    }

    QCOMPARE(widget<QLabel>("MinHeader")->text(), QString("Min"));
    QCOMPARE(widget<QLabel>("MaxHeader")->text(), QString("Max"));
    QCOMPARE(widget<QCheckBox>("CX_CB")->text(), QString("Center Shift X"));
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        QVERIFY(!main->channel_box(i)->isChecked());
        QCOMPARE(main->value_label(i)->text(), QString("Value"));
    }
    // The first refresh after start-up shows the simulator's zeros.
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("FocLen_L")->text(), QString("  0.000000"), 2000);
}

void tst_Window::limitDefaults_data() {
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("shown");
    QTest::newRow("FocDist max") << QByteArray("FocDist_Max_SB") << 10000.0 << 2 << "10000.00";
    QTest::newRow("K1 min") << QByteArray("K1_Min_SB") << -0.01 << 5 << "-0.01000";
    QTest::newRow("Aperture min") << QByteArray("Aperture_Min_SB") << 0.01 << 2 << "0.01";
    QTest::newRow("Pan max") << QByteArray("Pan_Max_SB") << 45.0 << 2 << "45.00";
    QTest::newRow("CY min") << QByteArray("CY_Min_SB") << -5.0 << 5 << "-5.00000";
}

void tst_Window::limitDefaults() {
    QFETCH(QByteArray, box);
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, shown);
    auto* spin_box = widget<QDoubleSpinBox>(box.constData());
    QCOMPARE(spin_box->value(), value);
    QCOMPARE(spin_box->decimals(), decimals);
    QCOMPARE(spin_box->text(), shown);
    QCOMPARE(spin_box->minimum(), -100000.0);
    QCOMPARE(spin_box->maximum(), 100000.0);
    QCOMPARE(spin_box->singleStep(), 1.0);
    QCOMPARE(main->lower_limit(core::channel_index("focdist")), 1.0);
    QCOMPARE(main->upper_limit(core::channel_index("focdist")), 10000.0);
}

void tst_Window::onlySlotZeroSends() {
    std::vector<std::unique_ptr<UdpReceiver>> receivers;
    for (std::uint16_t port = 60001; port <= 60008; ++port) {
        receivers.push_back(std::make_unique<UdpReceiver>(port));
    }
    QTest::qWait(1300);
    bool constants = false;
    std::size_t params = 0;
    for (auto received_now = receivers[0]->receive(0ms); received_now;
         received_now = receivers[0]->receive(0ms)) {
        constants |= is_message(received_now->bytes, "CA");
        params += is_message(received_now->bytes, "PA");
    }
    QVERIFY(constants);
    QVERIFY2(params >= 30, QByteArray::number(qulonglong(params)));
    for (std::size_t slot = 1; slot < receivers.size(); ++slot) {
        QVERIFY2(!receivers[slot]->receive(0ms), QByteArray::number(qulonglong(slot)));
    }
}

// A rebuild restarts every schedule, so the next constants message on row 1 comes a full
// second after it; without a rebuild it keeps its phase.
void tst_Window::activeBoxTogglesItsRowOnly() {
    UdpReceiver row1(60001);
    UdpReceiver row3(60003);
    const auto constants = row1.wait_for("CA", 2000ms);
    QVERIFY(constants);
    QTest::qWait(400);

    widget<QCheckBox>("SendData_CB_3")->setChecked(true);
    QVERIFY(row3.wait_for("PA", 1000ms));
    const auto next = row1.wait_for("CA", 2000ms);
    QVERIFY(next);
    QVERIFY2(std::fabs(next->arrival - constants->arrival - 1.0) < 0.25,
             QByteArray::number(next->arrival - constants->arrival));
    QVERIFY(row3.wait_for("CA", 2000ms));

    widget<QCheckBox>("SendData_CB_3")->setChecked(false);
    QTest::qWait(50);
    row3.drain();
    QVERIFY(!row3.receive(300ms));
}

void tst_Window::addressEditRebuildsAndCounterRunsOn() {
    UdpReceiver row1(60001);
    const auto first = row1.wait_for("CA", 2000ms);
    QVERIFY(first);
    QTest::qWait(400);

    // A keystroke in an inactive row rebuilds the active one too.
    auto* row5 = widget<QLineEdit>("IP_LE_5");
    row5->setFocus();
    const double typed_at = core::monotonic_seconds();
    QTest::keyClick(row5, Qt::Key_Backspace);
    const auto restarted = row1.wait_for("CA", 2000ms);
    QVERIFY(restarted);
    QVERIFY2(restarted->arrival - typed_at > 0.8,
             QByteArray::number(restarted->arrival - typed_at));

    // While row 1's text is incomplete its sends fail, and the counter still runs.
    auto* address = widget<QLineEdit>("IP_LE");
    address->setFocus();
    local_resolver::start_recording();
    QTest::keyClick(address, Qt::Key_Backspace);
    QCOMPARE(address->text(), QString("127.0.0."));
    // The text is not numeric, so it goes to the host-name lookup, which LocalResolver
    // answers here as unknown; no other text is asked for than the rows' own.
    const auto asked_by_name = [] {
        for (const auto& query : local_resolver::recorded()) {
            if (query.text == "127.0.0." && !query.numeric_only) {
                return true;
            }
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked_by_name(), 2000);
    for (const auto& query : local_resolver::recorded()) {
        QVERIFY2(query.text == "127.0.0." || query.text == "127.0.0.1", query.text.c_str());
    }
    QTest::qWait(50);
    row1.drain();
    const std::uint64_t counter = main->counter();
    QVERIFY(!row1.receive(300ms));
    QVERIFY(main->counter() > counter + 5);

    const double completed_at = core::monotonic_seconds();
    QTest::keyClick(address, Qt::Key_1);
    const auto next = row1.wait_for("PA", 1000ms);
    QVERIFY(next);
    // The rebuilt row's schedule starts with nothing due: its first parameters message
    // comes one interval (20 ms) after the keystroke, not at once.
    QVERIFY2(next->arrival - completed_at > 0.015,
             QByteArray::number(next->arrival - completed_at));
    QVERIFY(std::stoull(message_items(next->bytes).back()) > counter + 5);

    // A port edit rebuilds as well.
    const double changed_at = core::monotonic_seconds();
    widget<QSpinBox>("Port_SB_8")->setValue(60009);
    const auto constants = row1.wait_for("CA", 2000ms);
    QVERIFY(constants);
    QVERIFY(constants->arrival - changed_at > 0.8);
}

// A rebuild in which some rows cannot get a socket leaves just those rows without a sender:
// every row gets its own attempt, the others are rebuilt and send, and the program carries
// on and ends normally.
void tst_Window::rowWithoutSocketLeavesTheOthersRebuilt() {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan checks the type of the std::system_error that a failed socket throws through a
    // pipe of its own, which cannot be had with every descriptor taken; it then reports the
    // object as invalid. The default build runs this test.
    QSKIP("the sanitizer runtime needs the file descriptors that this test takes");
#endif
    std::vector<std::unique_ptr<UdpReceiver>> receivers;
    for (std::uint16_t port = 60001; port <= 60008; ++port) {
        receivers.push_back(std::make_unique<UdpReceiver>(port));
    }

    // A rebuild closes each row's socket and opens a new one on the lowest free descriptor
    // before it goes on to the next row, so the rows' sockets rise row by row. Row 8 is not
    // active, so the port it passes through sends nothing.
    const auto before = open_descriptors();
    main->port_box(7)->setValue(60009);
    const std::vector<int> sockets = new_sockets(before, open_descriptors());
    QCOMPARE(sockets.size(), gui::Main::slot_count);

    // From row 6 on, the socket a row closes lies at or above the limit, and nothing below
    // it is free: rows 6, 7 and 8 cannot get a socket, rows 1 to 5 get back the one they
    // closed. Each of rows 7 and 8 is tried after a row that failed.
    constexpr std::size_t first_failing = 5;
    {
        const DescriptorShortage shortage{rlim_t(sockets[first_failing])};
        main->port_box(7)->setValue(60008);
    }
    for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
        QVERIFY2(main->has_sender(slot) == (slot < first_failing),
                 QByteArray::number(qulonglong(slot + 1)));
    }

    for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
        main->active_box(slot)->setChecked(true);
    }
    for (std::size_t slot = 0; slot < first_failing; ++slot) {
        QVERIFY2(receivers[slot]->wait_for("PA", 1000ms), QByteArray::number(qulonglong(slot + 1)));
    }
    QTest::qWait(300);
    for (std::size_t slot = first_failing; slot < gui::Main::slot_count; ++slot) {
        QVERIFY2(!receivers[slot]->receive(0ms), QByteArray::number(qulonglong(slot + 1)));
    }

    // With descriptors to spare again, the next edit gives every row its sender back.
    QTest::keyClick(main->address_field(7), Qt::Key_End);
    QTest::keyClick(main->address_field(7), Qt::Key_Backspace);
    QTest::keyClick(main->address_field(7), Qt::Key_1);
    for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
        QVERIFY2(main->has_sender(slot), QByteArray::number(qulonglong(slot + 1)));
    }
    for (std::size_t slot = first_failing; slot < gui::Main::slot_count; ++slot) {
        QVERIFY2(receivers[slot]->wait_for("PA", 1000ms), QByteArray::number(qulonglong(slot + 1)));
    }
    QTimer::singleShot(0, &main->window(), &QWidget::close);
    QCOMPARE(main->run(), 0);
}

void tst_Window::tickedChannelSwingsOnScreenAndWire() {
    UdpReceiver row1(60001);
    widget<QCheckBox>("Pan_CB")->setChecked(true);
    QTest::qWait(100);
    row1.drain();

    auto* label = widget<QLabel>("Pan_L");
    QSet<QString> shown;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 700) {
        QTest::qWait(20);
        const double value = label->text().toDouble();
        QVERIFY(value >= -45.0 && value <= 45.0);
        QCOMPARE(label->text().size() >= 10, true);
        shown.insert(label->text());
    }
    QVERIFY2(shown.size() > 5, "the label does not move");

    // The wire carries the same wave: 45 sin(t) at about the time of arrival.
    row1.drain();
    int params = 0;
    for (const auto& received : row1.collect(500ms)) {
        const auto* datagram = &received;
        if (!is_message(datagram->bytes, "PA")) {
            continue;
        }
        ++params;
        const double pan = item_value(*datagram, pan_item);
        QVERIFY2(std::fabs(pan - 45.0 * std::sin(datagram->arrival)) < 5.0,
                 QByteArray::number(pan));
    }
    QVERIFY(params > 20);
}

void tst_Window::untickedChannelIsZero() {
    UdpReceiver row1(60001);
    auto* pan = widget<QCheckBox>("Pan_CB");
    pan->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QLabel>("Pan_L")->text() != "  0.000000" &&
                                 widget<QLabel>("Pan_L")->text() != "Value",
                             2000);
    pan->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("Pan_L")->text(), QString("  0.000000"), 2000);
    QTest::qWait(50);
    row1.drain();
    const auto datagram = row1.wait_for("PA", 1000ms);
    QVERIFY(datagram);
    QCOMPARE(message_items(datagram->bytes).at(pan_item), std::string("0.0"));
}

void tst_Window::reversedLimitsAreAccepted() {
    UdpReceiver row1(60001);
    widget<QDoubleSpinBox>("X_Min_SB")->setValue(2.0);
    widget<QDoubleSpinBox>("X_Max_SB")->setValue(1.0);
    QCOMPARE(main->lower_limit(core::channel_index("x")), 2.0);
    QCOMPARE(main->upper_limit(core::channel_index("x")), 1.0);
    widget<QCheckBox>("X_CB")->setChecked(true);
    QTest::qWait(50);
    row1.drain();
    for (int i = 0; i < 20; ++i) {
        const auto datagram = row1.wait_for("PA", 1000ms);
        QVERIFY(datagram);
        const double x = item_value(*datagram, x_item);
        QVERIFY2(x >= 1.0 && x <= 2.0, QByteArray::number(x));
    }
    // The display follows at the next notification the GUI thread takes, which a slow
    // (sanitized) start-up may not have delivered yet.
    const auto shown = [this] { return widget<QLabel>("X_L")->text(); };
    QTRY_VERIFY2_WITH_TIMEOUT(shown().toDouble() >= 1.0 && shown().toDouble() <= 2.0,
                              qPrintable(shown()), 2000);
}

void tst_Window::limitsAreStoredAsTheBoxHoldsThem() {
    auto* k1_min = widget<QDoubleSpinBox>("K1_Min_SB");
    k1_min->setValue(0.123456);
    QCOMPARE(main->lower_limit(core::channel_index("k1")), 0.12346);

    // Typed digits beyond the box's decimals are refused, so the box and the limit agree.
    auto* pan_max = widget<QDoubleSpinBox>("Pan_Max_SB");
    pan_max->setFocus();
    pan_max->selectAll();
    QTest::keyClicks(pan_max, "12.345");
    QCOMPARE(pan_max->value(), 12.34);
    QCOMPARE(main->upper_limit(core::channel_index("pan")), 12.34);
    // Every edit copies all boxes, so the other limits are unchanged.
    QCOMPARE(main->lower_limit(core::channel_index("k1")), 0.12346);
    QCOMPARE(main->upper_limit(core::channel_index("focdist")), 10000.0);
}

void tst_Window::closeEndsWithExitZero() {
    QTimer::singleShot(200, &main->window(), &QWidget::close);
    QCOMPARE(main->run(), 0);
    // Every worker has stopped: no more datagrams from slot 0.
    UdpReceiver row1(60001);
    QVERIFY(!row1.receive(200ms));
}

// Started with SIGINT ignored, as a shell does for background jobs, the program still
// ends at once on Ctrl+C.
void tst_Window::interruptEndsTheProgram() {
    main.reset();
    UdpReceiver row1(60001);
    char program[] = TRACKING_DATA_GENERATOR;
    char* program_argv[] = {program, nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t ignored;
    sigemptyset(&ignored);
    sigaddset(&ignored, SIGINT);
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, nullptr, &attributes, program_argv, environ);
    sigaction(SIGINT, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    QCOMPARE(spawned, 0);

    const bool started = bool(row1.wait_for("PA", 10000ms));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    QVERIFY(started);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGINT);
}

int main(int test_argc, char** test_argv) {
    tst_Window test;
    return QTest::qExec(&test, test_argc, test_argv);
}

#include "tst_window.moc"
