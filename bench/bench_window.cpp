// The whole program with everything on: the same `gui::Main` as tracking-data-generator, with
// all thirteen channels ticked and all eight rows active, run on a real X server. Prints
// the start-up time to a shown window, the process's CPU share of one core, its peak RSS,
// and the parameters-message rate the rows receive, counted by a separate receiver process
// so that receiving costs the program nothing. The rows' address is set to 127.0.0.2 through
// the address boxes, so that nothing else that runs the window on its default destinations
// (the window tests) sends to this receiver or receives from this program.
//
//   xvfb-run -a build/bench/bench_window [--seconds S] [--warmup S] [--count-paints]
//                                        [--without fixed-size,plain-text,throttle,opaque-labels]
//
// --without undoes one or more of the measures that keep the display cheap, to show what
// each saves; --count-paints counts update requests and paint events (an application-wide
// event filter, which itself costs a little).
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Measure.h"
#include "UdpReceiver.h"
#include "gui/BackdropFill.h"
#include "gui/PaintThrottle.h"
#include "gui/run.h"

using namespace std::chrono_literals;

namespace {

constexpr char address[] = "127.0.0.2";
constexpr std::uint16_t first_port = 60001;
constexpr std::size_t row_count = gui::Main::slot_count;

// Counts parameters messages per row in a child process. It answers 'r' on `results` once
// it holds all eight ports ('b' if one is taken), counts between a start and an end byte on
// `control`, then writes "<seconds> <count row 1> ... <count row 8>" to `results`.
[[noreturn]] void receive_rows(int control, int results) {
    std::vector<std::unique_ptr<UdpReceiver>> receivers;
    try {
        for (std::size_t row = 0; row < row_count; ++row) {
            receivers.push_back(
                std::make_unique<UdpReceiver>(std::uint16_t(first_port + row), address));
        }
    } catch (const std::runtime_error&) {
        (void)!write(results, "b", 1);
        _exit(1);
    }
    (void)!write(results, "r", 1);
    std::array<std::size_t, row_count> params{};
    double start = 0.0;
    auto sweep = [&] {
        for (std::size_t row = 0; row < row_count; ++row) {
            while (auto datagram = receivers[row]->receive(0ms)) {
                params[row] += is_message(datagram->bytes, "PA");
            }
        }
    };
    for (;;) {
        pollfd ready{control, POLLIN, 0};
        const bool signalled = ::poll(&ready, 1, 10) > 0;
        sweep();
        if (!signalled) {
            continue;
        }
        char command = 0;
        if (read(control, &command, 1) != 1) {
            _exit(1);
        }
        if (command == 's') {
            params.fill(0);
            start = core::monotonic_seconds();
        } else {
            std::ostringstream out;
            out << core::monotonic_seconds() - start;
            for (std::size_t count : params) {
                out << ' ' << count;
            }
            const std::string text = out.str();
            (void)!write(results, text.data(), text.size());
            _exit(0);
        }
    }
}

class ReceiverProcess {
public:
    ReceiverProcess() {
        int control[2];
        int results[2];
        if (pipe(control) != 0 || pipe(results) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        _pid = fork();
        if (_pid == 0) {
            close(control[1]);
            close(results[0]);
            receive_rows(control[0], results[1]);
        }
        close(control[0]);
        close(results[1]);
        _control = control[1];
        _results = results[0];
        char answer = 0;
        _ready = read(_results, &answer, 1) == 1 && answer == 'r';
        if (!_ready) {
            waitpid(_pid, nullptr, 0);
        }
    }

    // Whether the receiver holds the rows' ports; if not, nothing else may be called.
    bool ready() const { return _ready; }

    void start() { (void)!write(_control, "s", 1); }

    // Seconds counted and the count per row.
    std::vector<double> finish() {
        (void)!write(_control, "e", 1);
        std::string text;
        char buffer[256];
        for (ssize_t size; (size = read(_results, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, std::size_t(size));
        }
        waitpid(_pid, nullptr, 0);
        std::vector<double> values;
        std::istringstream in(text);
        for (double value; in >> value;) {
            values.push_back(value);
        }
        return values;
    }

private:
    pid_t _pid = -1;
    int _control = -1;
    int _results = -1;
    bool _ready = false;
};

// The X server this program draws on, found by its display argument, or 0.
pid_t x_server_pid() {
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        return 0;
    }
    DIR* proc = opendir("/proc");
    pid_t found = 0;
    for (dirent* entry; !found && (entry = readdir(proc));) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Xvfb" && name != "Xorg") {
            continue;
        }
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        for (std::string argument; std::getline(cmdline, argument, '\0');) {
            if (argument == display) {
                found = pid;
            }
        }
    }
    closedir(proc);
    return found;
}

// From field 22 of /proc/self/stat, the start time in clock ticks since boot.
double seconds_since_process_start() {
    std::ifstream file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        fields >> field;
    }
    return measure::clock_seconds(CLOCK_BOOTTIME) - std::stod(field) / double(sysconf(_SC_CLK_TCK));
}

// Notes when the window is first exposed and first painted.
class StartupWatch : public QObject {
public:
    double exposed = 0.0;
    double painted = 0.0;

    explicit StartupWatch(QMainWindow* window) : _window(window) {
        window->windowHandle()->installEventFilter(this);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && exposed == 0.0 &&
            _window->windowHandle()->isExposed()) {
            exposed = core::monotonic_seconds();
        } else if (event->type() == QEvent::Paint && watched == _window && painted == 0.0) {
            painted = core::monotonic_seconds();
        }
        return false;
    }

private:
    QMainWindow* _window;
};

// Counts the window's update requests and the paint events of the whole window and of the
// value labels while `counting` is set.
class PaintCounter : public QObject {
public:
    bool counting = false;
    long update_requests = 0;
    long paints = 0;
    long label_paints = 0;

    explicit PaintCounter(gui::Main& program) : _program(program) {
        program.app->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!counting) {
            return false;
        }
        if (event->type() == QEvent::UpdateRequest && watched == _program.window.get()) {
            ++update_requests;
        } else if (event->type() == QEvent::Paint) {
            ++paints;
            const auto& labels = _program.channel_l;
            label_paints += std::find(labels.begin(), labels.end(), watched) != labels.end();
        }
        return false;
    }

private:
    gui::Main& _program;
};

void undo_measures(gui::Main& program, const std::string& without) {
    for (QLabel* label : program.channel_l) {
        if (without.find("fixed-size") != std::string::npos) {
            label->setMinimumSize(0, 0);
            label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        if (without.find("plain-text") != std::string::npos) {
            label->setTextFormat(Qt::AutoText);
        }
        if (without.find("opaque-labels") != std::string::npos) {
            delete label->findChild<gui::BackdropFill*>();
            label->setAutoFillBackground(false);
        }
    }
    if (without.find("throttle") != std::string::npos) {
        delete program.window->findChild<gui::PaintThrottle*>();
        // A request the throttle held back would keep the window from asking again.
        QCoreApplication::postEvent(program.window.get(), new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    }
}

std::string text_option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i]) {
            return argv[i + 1];
        }
    }
    return "";
}

struct CpuReading {
    double wall;
    double process;
    double gui_thread;
    double x_server;
};

CpuReading read_cpu(pid_t x_server) {
    const pid_t pid = getpid();
    return {core::monotonic_seconds(), measure::proc_stat_cpu_seconds(pid),
            measure::proc_stat_cpu_seconds("/proc/" + std::to_string(pid) + "/task/" +
                                           std::to_string(pid) + "/stat"),
            x_server ? measure::proc_stat_cpu_seconds(x_server) : 0.0};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = measure::option(argc, argv, "--seconds", 10);
    const double warmup = measure::option(argc, argv, "--warmup", 2);
    const std::string without = text_option(argc, argv, "--without");
    const bool count_paints = measure::flag(argc, argv, "--count-paints");
    measure::print_header("bench_window");

    // Forked while this process has one thread only.
    ReceiverProcess receiver;
    if (!receiver.ready()) {
        std::printf("%s ports %d-%d are in use; run again when they are free\n", address,
                    first_port, int(first_port + row_count - 1));
        return 2;
    }

    const double process_age = seconds_since_process_start();
    const double construct_start = core::monotonic_seconds();
    gui::Main program(argc, argv);
    const double constructed = core::monotonic_seconds();
    StartupWatch startup(program.window.get());
    std::unique_ptr<PaintCounter> paint_counter;
    if (count_paints) {
        paint_counter = std::make_unique<PaintCounter>(program);
    }
    undo_measures(program, without);
    for (QCheckBox* box : program.channel_cb) {
        box->setChecked(true);
    }
    for (QLineEdit* text : program.ip_le) {
        text->setText(QString::fromLatin1(address));
    }
    for (QCheckBox* box : program.send_data_cb) {
        box->setChecked(true);
    }

    const pid_t x_server = x_server_pid();
    CpuReading start{};
    CpuReading end{};
    long peak_rss_kib = 0;
    QTimer::singleShot(int(warmup * 1000), Qt::PreciseTimer, program.window.get(), [&] {
        receiver.start();
        if (paint_counter) {
            paint_counter->counting = true;
        }
        start = read_cpu(x_server);
        QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, program.window.get(), [&] {
            end = read_cpu(x_server);
            if (paint_counter) {
                paint_counter->counting = false;
            }
            peak_rss_kib = measure::status_kib("VmHWM");
            program.window->close();
        });
    });
    const int exit_code = program.main();
    const std::vector<double> rows = receiver.finish();

    const double wall = end.wall - start.wall;
    std::printf("platform %s, measures undone: %s, exit code %d\n",
                qPrintable(QGuiApplication::platformName()),
                without.empty() ? "none" : without.c_str(), exit_code);
    std::printf(
        "start-up: Main constructed in %.1f ms, window exposed after %.1f ms, first"
        " painted after %.1f ms (%.1f ms after the process started)\n",
        (constructed - construct_start) * 1e3, (startup.exposed - construct_start) * 1e3,
        (startup.painted - construct_start) * 1e3,
        (startup.painted - construct_start + process_age) * 1e3);
    std::printf(
        "everything on, over %.1f s: whole process %.2f%% of one core (goal: <= 8%%);"
        " GUI thread %.2f%%, other threads %.2f%%\n",
        wall, 100.0 * (end.process - start.process) / wall,
        100.0 * (end.gui_thread - start.gui_thread) / wall,
        100.0 * ((end.process - start.process) - (end.gui_thread - start.gui_thread)) / wall);
    if (x_server) {
        std::printf("X server (pid %d): %.2f%% of one core\n", int(x_server),
                    100.0 * (end.x_server - start.x_server) / wall);
    }
    std::printf("peak RSS (VmHWM): %.1f MiB\n", double(peak_rss_kib) / 1024.0);
    const double counted_seconds = rows.at(0);
    const auto [lowest, highest] = std::minmax_element(rows.begin() + 1, rows.end());
    std::printf("parameters messages/s: row 1 %.2f, all rows %.2f to %.2f (goal: 50.0 +/- 0.5)\n",
                rows.at(1) / counted_seconds, *lowest / counted_seconds,
                *highest / counted_seconds);
    if (paint_counter) {
        std::printf(
            "per second: %.1f update requests of the window, %.1f paint events, %.1f"
            " repaints of the value labels (label paint events / 13)\n",
            double(paint_counter->update_requests) / wall, double(paint_counter->paints) / wall,
            double(paint_counter->label_paints) / double(core::channel_count) / wall);
    }
    std::printf("load average at the end: %s\n", measure::load_average().c_str());
    return exit_code;
}
