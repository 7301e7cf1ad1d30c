#pragma once

// What the benchmarks measure with: CPU clocks, the kernel's own accounting, and a summary
// of a series of timings.

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Clock.h"

namespace measure {

inline double clock_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

inline double process_cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }

inline double thread_cpu_seconds() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }

// The CPU clock of the calling thread, readable from any thread while this one lives.
inline clockid_t this_thread_cpu_clock() {
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    return clock;
}

// utime + stime of a process or thread as the kernel accounts them in /proc (clock ticks),
// in seconds; `path` is "/proc/<pid>/stat" or "/proc/<pid>/task/<tid>/stat". -1 if unreadable.
inline double proc_stat_cpu_seconds(const std::string& path) {
    std::ifstream file(path);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are counted from its ")".
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return -1.0;
    }
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline double proc_stat_cpu_seconds(pid_t pid) {
    return proc_stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat");
}

// A line of /proc/self/status (or of `path`, "/proc/<pid>/status") such as "VmHWM", in KiB.
inline long status_kib(const std::string& key, const std::string& path = "/proc/self/status") {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::atol(line.c_str() + key.size() + 1);
        }
    }
    return -1;
}

// The first field of /proc/loadavg: how busy the machine was, to judge CPU figures by.
inline std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The system's count of UDP datagrams dropped for a full receive buffer, so that a receiver
// that fell behind shows instead of making a run look cheaper per datagram. -1 if unreadable.
inline long long udp_receive_buffer_errors() {
    std::ifstream file("/proc/net/snmp");
    std::string names;
    std::string values;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("Udp: ", 0) == 0) {
            (names.empty() ? names : values) = line;
        }
    }
    std::istringstream name_fields(names);
    std::istringstream value_fields(values);
    std::string name;
    std::string value;
    while (name_fields >> name && value_fields >> value) {
        if (name == "RcvbufErrors") {
            return std::stoll(value);
        }
    }
    return -1;
}

struct Summary {
    double median = 0.0;
    double p99 = 0.0;
    double max = 0.0;
    std::size_t count = 0;
};

inline Summary summarize(std::vector<double> values) {
    Summary summary;
    summary.count = values.size();
    if (values.empty()) {
        return summary;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    summary.median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    summary.p99 = values[std::size_t(std::ceil(0.99 * double(values.size()))) - 1];
    summary.max = values.back();
    return summary;
}

inline std::size_t count_over(const std::vector<double>& values, double limit) {
    return std::size_t(std::count_if(values.begin(), values.end(),
                                     [limit](double value) { return value > limit; }));
}

inline void print_header(const char* name) {
    std::printf("%s (load average %s, %ld online CPUs)\n", name, load_average().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
}

// "--name value" on the command line, or `fallback`.
inline double option(int argc, char** argv, const std::string& name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i]) {
            return std::atof(argv[i + 1]);
        }
    }
    return fallback;
}

// "--name text" on the command line, or `fallback`.
inline std::string text_option(int argc, char** argv, const std::string& name,
                               const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i]) {
            return argv[i + 1];
        }
    }
    return fallback;
}

// Runs `path` with `arguments` in a child, its output to /dev/null when `quiet`; the child's
// pid, or -1. The child's exit code is 127 if it could not be run.
inline pid_t spawn(const std::string& path, const std::vector<std::string>& arguments,
                   bool quiet = false) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

inline double seconds_of(const timeval& time) {
    return double(time.tv_sec) + double(time.tv_usec) * 1e-6;
}

// "", or how a child that did not end well ended: "  exit 2", "  signal 9".
inline std::string exit_text(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? "" : "  exit " + std::to_string(WEXITSTATUS(status));
    }
    return WIFSIGNALED(status) ? "  signal " + std::to_string(WTERMSIG(status)) : "  ended?";
}

// Whether the tool at `path` can be run; if not, one line says so on stderr, and that
// `option` names another.
inline bool runnable(const char* bench, const std::string& path, const char* tool,
                     const char* option) {
    if (::access(path.c_str(), X_OK) == 0) {
        return true;
    }
    std::fprintf(stderr, "%s: cannot run %s (build %s, or name it with %s PATH)\n", bench,
                 path.c_str(), tool, option);
    return false;
}

// The benchmark's `run`, whose failures (no socket, no thread, a child that does not start)
// end it with one line on stderr and exit status 1.
inline int run_guarded(const char* bench, int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", bench, error.what());
        return 1;
    }
}

inline bool flag(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i) {
        if (name == argv[i]) {
            return true;
        }
    }
    return false;
}

// sent_ns - due_ns of every row of a --truth file, in microseconds.
inline std::vector<double> truth_lateness_us(const std::string& path) {
    std::vector<double> lateness_us;
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);  // the header: due_ns,sent_ns,...
    while (std::getline(file, line)) {
        char* end = nullptr;
        const long long due_ns = std::strtoll(line.c_str(), &end, 10);
        if (*end != ',') {
            continue;
        }
        const long long sent_ns = std::strtoll(end + 1, nullptr, 10);
        lateness_us.push_back(double(sent_ns - due_ns) / 1e3);
    }
    return lateness_us;
}

}  // namespace measure
