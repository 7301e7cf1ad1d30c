#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Measure.h"
#include "UdpPorts.h"

// Sockets on 127.0.0.1 and the tools as children, for the benchmarks that run a tool between
// their own source and destination. Failures throw std::runtime_error with errno's text;
// measure::run_guarded prints it. No Qt.
namespace loopback {

// Room for what arrives while a reading thread waits for a core.
constexpr int receive_buffer_bytes = 32 << 20;

[[noreturn]] inline void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

inline sockaddr_in address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket bound to 127.0.0.1:`port` (0: a free one), with room for bursts; the caller
// closes it.
inline int socket(std::uint16_t port = 0) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in bound = address(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        fail("socket on 127.0.0.1");
    }
    // As root the force variant goes past net.core.rmem_max.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes,
                     sizeof receive_buffer_bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
    return fd;
}

inline std::uint16_t port_of(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        fail("getsockname");
    }
    return ntohs(bound.sin_port);
}

// A port of 127.0.0.1 that was free a moment ago, for a tool to listen on.
inline std::uint16_t free_port() {
    const int fd = socket();
    const std::uint16_t port = port_of(fd);
    ::close(fd);
    return port;
}

// A destination whose thread reads and counts every datagram, in this process, so that
// receiving costs the measured child nothing. Longer datagrams than 2 KiB are cut short and
// counted all the same.
class CountingSink {
public:
    CountingSink() : _fd(socket()), _thread([this] { _run(); }) {}
    CountingSink(const CountingSink&) = delete;
    CountingSink& operator=(const CountingSink&) = delete;
    ~CountingSink() {
        finish();
        ::close(_fd);
    }

    std::uint16_t port() const { return port_of(_fd); }

    // Reads what has come so far, stops, and gives the count.
    std::uint64_t finish() {
        _running = false;
        if (_thread.joinable()) {
            _thread.join();
        }
        return _count;
    }

private:
    void _run() {
        constexpr std::size_t batch = 64;
        constexpr std::size_t room = 2048;
        std::vector<char> buffers(batch * room);
        std::array<iovec, batch> data{};
        std::array<mmsghdr, batch> headers{};
        for (std::size_t i = 0; i < batch; ++i) {
            data[i] = iovec{&buffers[i * room], room};
            headers[i].msg_hdr.msg_iov = &data[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        for (;;) {
            // Taken before reading: once it is false, this pass reads all that came before.
            const bool stopping = !_running;
            pollfd ready{_fd, POLLIN, 0};
            ::poll(&ready, 1, stopping ? 0 : 50);
            int received = 0;
            while ((received = ::recvmmsg(_fd, headers.data(), unsigned(batch), MSG_DONTWAIT,
                                          nullptr)) > 0) {
                _count += std::uint64_t(received);
            }
            if (stopping) {
                return;
            }
        }
    }

    int _fd;
    std::atomic<bool> _running{true};
    std::atomic<std::uint64_t> _count{0};
    std::thread _thread;
};

// A tool as a child, run as `path --listen 127.0.0.1:PORT arguments...` on a free port; ready
// when made, as its port is bound by then. Its standard output goes to `stdout_path` when one
// is given, else to /dev/null, and its standard error to `stderr_path` when one is given. Stopped
// with SIGTERM, which has a tool finish its files, when asked or at the latest when destroyed.
class ToolProcess {
public:
    ToolProcess(const std::string& path, std::vector<std::string> arguments,
                std::string stderr_path = {}, const std::string& stdout_path = {})
        : _port(free_port()), _stderr_path(std::move(stderr_path)) {
        arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:" + std::to_string(_port)});
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::fflush(stdout);  // or the child would write what is buffered again
        _pid = ::fork();
        if (_pid < 0) {
            fail("fork");
        }
        if (_pid == 0) {
            const int out = stdout_path.empty()
                                ? ::open("/dev/null", O_WRONLY)
                                : ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            if (!_stderr_path.empty()) {
                const int errors = ::open(_stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(errors, STDERR_FILENO);
            }
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        using namespace std::chrono_literals;
        for (int waits = 0; !udp_port_bound(_port); ++waits) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = -1;
                throw std::runtime_error(path +
                                         " ended before it listened:" + measure::exit_text(status));
            }
            if (waits == 1000) {
                stop();
                throw std::runtime_error(path + " did not listen within 10 s");
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess() { stop(); }

    std::uint16_t port() const { return _port; }
    double cpu_seconds() const { return measure::proc_stat_cpu_seconds(_pid); }
    // A line of its /proc/PID/status: "VmRSS", "VmHWM".
    long memory_kib(const std::string& key) const {
        return measure::status_kib(key, "/proc/" + std::to_string(_pid) + "/status");
    }

    // Ends it with SIGTERM and gives its wait status; 0 if it was stopped before.
    int stop() {
        int status = 0;
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
            _pid = -1;
        }
        return status;
    }

    // What it wrote on standard error, once it has ended; empty without a `stderr_path`.
    std::string errors() const {
        std::ifstream file(_stderr_path);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::uint16_t _port;
    std::string _stderr_path;
    pid_t _pid = -1;
};

}  // namespace loopback
