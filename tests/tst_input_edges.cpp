// What the operator types reaches address resolution and nothing else: it is never shown
// elsewhere, printed or run, and the program as a whole prints nothing while it takes it.
#include <QTest>
#include <QTimer>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>
#include <QStatusBar>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>

#include "AddressTexts.h"
#include "LocalResolver.h"
#include "WindowUnderTest.h"

extern char** environ;

namespace {

int argc = 1;
char program_name[] = "tst_input_edges";
char* argv[] = {program_name, nullptr};

// The argument that makes this test program play the operator instead of testing.
constexpr char hostile_session_argument[] = "--hostile-session";

// The offscreen platform's windows have no way to pass size hints on, and Qt says so on the
// console whenever a layout sets the window's minimum size. The platform the operator runs
// on (X11) does not print it.
constexpr char offscreen_size_hints_line[] = "This plugin does not support propagateSizeHints()";

// Types every address text into every row, with every row active and on ports no test
// listens on, sets extreme limits, and closes the window. Returns the program's exit code.
int hostile_session() {
    WindowUnderTest program(argc, argv);
    for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
        program.active_box(slot)->setChecked(true);
    }
    auto texts = unreachable_address_texts();
    for (const AddressText& form : loopback_numeric_forms()) {
        texts.push_back(form);
    }
    const int ports[] = {0, 1, 65535};
    int next_port = 0;
    for (const AddressText& address : texts) {
        for (std::size_t slot = 0; slot < gui::Main::slot_count; ++slot) {
            program.address_field(slot)->setText(as_typed(address.text));
            program.port_box(slot)->setValue(ports[next_port++ % 3]);
        }
        QTest::qWait(150);  // long enough for lookups to start and sends to fail
    }
    // Typed key by key, every prefix of a shell text is taken as an address in turn.
    program.address_field(1)->clear();
    QTest::keyClicks(program.address_field(1),
                     QString::fromLatin1("$(touch ") + shell_marker_file + ")");
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        program.channel_box(i)->setChecked(true);
        program.min_box(i)->setValue(100000.0);
        program.max_box(i)->setValue(-100000.0);
    }
    QTest::qWait(150);
    QTimer::singleShot(0, &program.window(), &QWidget::close);
    return program.run();
}

}  // namespace

class tst_InputEdges : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowUnderTest> main;

private Q_SLOTS:
    void init();
    void cleanup();

    void addressTextReachesOnlyResolution_data();
    void addressTextReachesOnlyResolution();
    void programPrintsAndRunsNothing();
};

void tst_InputEdges::init() { main = std::make_unique<WindowUnderTest>(argc, argv); }

void tst_InputEdges::cleanup() { main.reset(); }

void tst_InputEdges::addressTextReachesOnlyResolution_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parsed");     // handed to the numeric parser
    QTest::addColumn<bool>("looked_up");  // handed to the host-name lookup
    for (const AddressText& address : unreachable_address_texts()) {
        // Empty text and text with a NUL are refused before resolution; the system parser
        // reads the broadcast text as a number.
        const bool resolvable = !address.text.isEmpty() && !address.text.contains('\0');
        const bool numeric = address.text == "255.255.255.255";
        QTest::newRow(address.name) << address.text << resolvable << (resolvable && !numeric);
    }
}

void tst_InputEdges::addressTextReachesOnlyResolution() {
    QFETCH(QByteArray, text);
    QFETCH(bool, parsed);
    QFETCH(bool, looked_up);
    const std::string typed = text.toStdString();
    const auto asked = [&](bool numeric_only) {
        for (const auto& query : local_resolver::recorded()) {
            if (query.text == typed && query.numeric_only == numeric_only) {
                return true;
            }
        }
        return false;
    };

    local_resolver::start_recording();
    main->address_field(0)->setText(as_typed(text));
    if (looked_up) {
        QTRY_VERIFY_WITH_TIMEOUT(asked(false), 3000);
    } else {
        QTest::qWait(300);  // several sender cycles, each of which would have looked it up
        QVERIFY(!asked(false));
    }
    QCOMPARE(asked(true), parsed);
    // The other rows still ask for their own address; nothing else is asked for.
    for (const auto& query : local_resolver::recorded()) {
        QVERIFY2(query.text == typed || query.text == "127.0.0.1", query.text.c_str());
    }

    QVERIFY(main->window().statusBar()->currentMessage().isEmpty());
    QCOMPARE(main->window().windowTitle(), QString("Halvorn Tracking Data Generator"));
    if (!text.isEmpty()) {
        const QString shown = as_typed(text);
        for (const QLabel* label : main->window().findChildren<QLabel*>()) {
            QVERIFY2(!label->text().contains(shown), qPrintable(label->objectName()));
        }
        for (const QLineEdit* edit : main->window().findChildren<QLineEdit*>()) {
            QVERIFY2(edit == main->address_field(0) || !edit->text().contains(shown),
                     qPrintable(edit->objectName()));
        }
    }
}

// The same program, run as a child with its console captured, takes every address text in
// every row and ends as usual; a shell given any of them would leave a file behind.
void tst_InputEdges::programPrintsAndRunsNothing() {
    main.reset();
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QByteArray output_path = scratch.filePath("console").toLocal8Bit();
    const QByteArray directory = scratch.path().toLocal8Bit();

    // Qt wants a private runtime directory and says so on the console when it has none.
    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + directory.toStdString()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "XDG_RUNTIME_DIR=", 16) != 0) {
            environment.emplace_back(*variable);
        }
    }
    std::vector<char*> child_environment;
    child_environment.reserve(environment.size() + 1);
    for (std::string& variable : environment) {
        child_environment.push_back(variable.data());
    }
    child_environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char program[] = "/proc/self/exe";
    char session_argument[sizeof hostile_session_argument];
    std::memcpy(session_argument, hostile_session_argument, sizeof hostile_session_argument);
    char* child_argv[] = {program, session_argument, nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program, &actions, nullptr, child_argv, child_environment.data());
    posix_spawn_file_actions_destroy(&actions);
    QCOMPARE(spawned, 0);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);

    QFile output(QString::fromLocal8Bit(output_path));
    QVERIFY(output.open(QIODevice::ReadOnly));
    QStringList printed = QString::fromLocal8Bit(output.readAll()).split('\n', Qt::SkipEmptyParts);
    printed.removeAll(QString::fromLatin1(offscreen_size_hints_line));
    QVERIFY2(printed.isEmpty(), qPrintable(printed.join('\n')));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(!QFile::exists(scratch.filePath(QString::fromLatin1(shell_marker_file))));
}

int main(int test_argc, char** test_argv) {
    if (test_argc == 2 && std::strcmp(test_argv[1], hostile_session_argument) == 0) {
        return hostile_session();
    }
    tst_InputEdges test;
    return QTest::qExec(&test, test_argc, test_argv);
}

#include "tst_input_edges.moc"
