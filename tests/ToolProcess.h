#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "UdpPorts.h"
#include "UdpReceiver.h"

// Helpers for tests that run the command-line tools as processes.

// The tools' executables, as the test's build names them: a test defines TRACKING_DATA_SEND
// TRACKING_DATA_MONITOR or TRACKING_DATA_RELAY for the tools it runs.
#ifdef TRACKING_DATA_SEND
inline const QString send_program = QStringLiteral(TRACKING_DATA_SEND);
#endif
#ifdef TRACKING_DATA_MONITOR
inline const QString monitor_program = QStringLiteral(TRACKING_DATA_MONITOR);
#endif
#ifdef TRACKING_DATA_RELAY
inline const QString relay_program = QStringLiteral(TRACKING_DATA_RELAY);
#endif

// "127.0.0.1:PORT", as a tool takes a destination or a listening address and names it.
inline QString loopback(std::uint16_t port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// The sender's arguments that send to `receiver`.
inline QStringList to(const UdpReceiver& receiver) { return {"--to", loopback(receiver.port())}; }

// Datagrams that arrive until the line has been quiet for half a second. Callers take them
// after the sender has ended, so the wait only has to outlast loopback's last delivery on a
// busy machine.
inline std::vector<UdpReceiver::Datagram> all_received(UdpReceiver& receiver) {
    using namespace std::chrono_literals;
    std::vector<UdpReceiver::Datagram> received;
    while (auto datagram = receiver.receive(500ms)) {
        received.push_back(std::move(*datagram));
    }
    return received;
}

// How a tool's run ended: its exit code (-1 where it crashed or did not end in time), what
// it wrote to stdout and what it wrote to stderr ("did not finish" where it was killed).
struct Finished {
    int exit_code = -1;
    QByteArray output;
    QByteArray errors;
};

// Waits for a started `process` to end, or takes how it ended if it already has. A minute is
// room for the slowest run (a million-row path file, a sanitizer build); a process still
// running then is killed.
inline Finished wait_to_end(QProcess& process) {
    if (process.error() == QProcess::FailedToStart) {
        return {-1, {}, "did not start"};
    }
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}, "did not finish"};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Runs `program` with `arguments` to its end, which the arguments must bring (a --duration,
// a refusal, a capture that ends).
inline Finished run_to_end(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return wait_to_end(process);
}

// A UDP port on 127.0.0.1 that was free a moment ago, never one kept for tests
// (port_kept_for_tests).
inline std::uint16_t free_udp_port() {
    const UdpReceiver probe;
    return probe.port();
}

// Waits until a started program has bound `port`, or `timeout` has passed.
inline bool wait_until_bound(std::uint16_t port, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!udp_port_bound(port)) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// A tool that runs beside the test, from start() to stop(): the one way a test starts a
// sender, monitor or relay that it does not simply run to its end (run_to_end). start() waits
// until the tool is ready, which for a tool that receives is when it has bound its port, so a
// test never sends into a socket that is not there yet. stop() signals it (SIGTERM, or SIGINT
// as a user's Ctrl-C) and waits for its end; the destructor kills a tool still running, so a
// failed check leaves no process behind. Not copyable; used from the test's thread only.
class RunningTool {
public:
    RunningTool() = default;
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;
    ~RunningTool() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // Starts `program` with `arguments`; with `bound` (not 0) also waits until some socket is
    // bound to that UDP port. False if it did not start or bind within half a minute, room
    // for a sanitizer build on a busy machine.
    bool start(const QString& program, const QStringList& arguments, std::uint16_t bound = 0) {
        _process.start(program, arguments);
        return _process.waitForStarted(30000) &&
               (bound == 0 || wait_until_bound(bound, std::chrono::seconds(30)));
    }

    // Sends `signal` and waits for the end: the tool reports a last time and finishes its
    // files, as after a user's Ctrl-C (SIGINT) or a service manager's stop (SIGTERM).
    Finished stop(int signal = SIGTERM) {
        if (_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(_process.processId()), signal);
        }
        return wait_to_end(_process);
    }

    // Waits for an end that the arguments bring (a --duration, the end of a capture).
    Finished wait() { return wait_to_end(_process); }

    // For what a test reads while the tool runs (its output so far, its process id).
    QProcess& process() { return _process; }

private:
    QProcess _process;
};

// Waits until no datagram waits unread at UDP `port` (see udp_unread_bytes), so that a test
// stops a tool only when it has read what was sent to it; false if that took a minute, room
// for a flooded sanitizer build.
inline bool wait_until_read(std::uint16_t port) {
    QElapsedTimer waited;
    waited.start();
    while (udp_unread_bytes(port) != 0) {
        if (waited.elapsed() > 60000) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// A UDP socket with a port of its own on 127.0.0.1, so each one is a separate source.
class UdpSender {
public:
    UdpSender() {
        _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("sender socket");
        }
        socklen_t length = sizeof address;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    ~UdpSender() { ::close(_fd); }

    // To `port` at `address`, a numeric address in 127.0.0.0/8.
    void send(const QByteArray& bytes, std::uint16_t port,
              const char* address = "127.0.0.1") const {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(port);
        inet_pton(AF_INET, address, &destination.sin_addr);
        ::sendto(_fd, bytes.constData(), std::size_t(bytes.size()), 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    }

    // How a receiver names this source.
    QString source() const { return loopback(_port); }
    std::uint16_t port() const { return _port; }

private:
    int _fd = -1;
    std::uint16_t _port = 0;
};

// A pseudo-terminal: a program given `slave_path()` as its output believes it writes to a
// terminal 200 columns wide; the test reads what it wrote from the master side.
class Pty {
public:
    Pty() {
        _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
            throw std::runtime_error("pty");
        }
        winsize size{};
        size.ws_col = 200;
        size.ws_row = 50;
        ::ioctl(_master, TIOCSWINSZ, &size);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { ::close(_master); }

    QString slave_path() const { return QString::fromLocal8Bit(::ptsname(_master)); }

    // Everything written so far, waiting up to `timeout` for the first byte.
    QByteArray read(std::chrono::milliseconds timeout) {
        QByteArray bytes;
        pollfd ready{_master, POLLIN, 0};
        for (int wait = int(timeout.count()); ::poll(&ready, 1, wait) > 0; wait = 0) {
            char buffer[4096];
            const ssize_t size = ::read(_master, buffer, sizeof buffer);
            if (size <= 0) {
                break;
            }
            bytes.append(buffer, int(size));
        }
        return bytes;
    }

private:
    int _master = -1;
};

// Runs `process` to its end while collecting what it writes to `pty`.
inline QByteArray read_until_finished(QProcess& process, Pty& pty,
                                      std::chrono::milliseconds timeout) {
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < timeout.count()) {
        output += pty.read(std::chrono::milliseconds(0));
        process.waitForFinished(50);
    }
    return output + pty.read(std::chrono::milliseconds(100));
}

// Every line of `output` that is a JSON object.
inline QList<QJsonObject> json_objects(const QByteArray& output) {
    QList<QJsonObject> objects;
    for (const QByteArray& line : output.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject()) {
            objects.append(document.object());
        }
    }
    return objects;
}

// The first byte that a terminal would act on rather than show (a control character other
// than a line end, or one outside ASCII), or -1 if there is none.
inline int first_unsafe_byte(const QByteArray& output) {
    for (int i = 0; i < output.size(); ++i) {
        const auto byte = static_cast<unsigned char>(output[i]);
        if ((byte < 0x20 && byte != '\n') || byte >= 0x7f) {
            return i;
        }
    }
    return -1;
}
