#pragma once

// cyclictest (rt-tests, bench/install-deps.sh) as a child process: this machine's wake-up
// latency, the floor under anything that waits for a timer or a datagram. It runs beside
// whatever the benchmark does meanwhile.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Measure.h"

namespace measure {

// cyclictest's figures: its summary lines and the histogram, in microseconds.
struct CyclictestFigures {
    std::optional<double> min_us;
    std::optional<double> avg_us;
    std::optional<double> max_us;
    std::uint64_t overflows = 0;
    std::vector<std::pair<int, std::uint64_t>> buckets;  // (latency, wakes)

    std::uint64_t wakes() const {
        std::uint64_t wakes = overflows;
        for (const auto& bucket : buckets) {
            wakes += bucket.second;
        }
        return wakes;
    }
    // The latency that `share` of the wakes came within; none if it lies beyond the histogram.
    std::optional<int> percentile(double share) const {
        const auto rank = std::uint64_t(std::ceil(share * double(wakes())));
        std::uint64_t seen = 0;
        for (const auto& [latency_us, count] : buckets) {
            seen += count;
            if (seen >= rank) {
                return latency_us;
            }
        }
        return std::nullopt;
    }
};

inline CyclictestFigures parse_cyclictest(const std::string& output) {
    CyclictestFigures figures;
    std::istringstream lines(output);
    const auto number_after = [](const std::string& line) {
        return std::atof(line.c_str() + line.find(':') + 1);
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# Min Latencies:", 0) == 0) {
            figures.min_us = number_after(line);
        } else if (line.rfind("# Avg Latencies:", 0) == 0) {
            figures.avg_us = number_after(line);
        } else if (line.rfind("# Max Latencies:", 0) == 0) {
            figures.max_us = number_after(line);
        } else if (line.rfind("# Histogram Overflows:", 0) == 0) {
            figures.overflows = std::uint64_t(number_after(line));
        } else if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            std::istringstream fields(line);
            int latency_us = 0;
            std::uint64_t count = 0;
            if (fields >> latency_us >> count && count > 0) {
                figures.buckets.emplace_back(latency_us, count);
            }
        }
    }
    return figures;
}

// One cyclictest thread under the normal scheduler, as the programs measured run theirs, with
// timer slack 1 ns, waking every `interval_us` for `seconds`: started when made, its figures
// printed by print(), which waits for its end. Used from one thread.
class Cyclictest {
public:
    // The histogram's range, in microseconds; later wakes count as overflows.
    static constexpr int histogram_us = 2000;

    Cyclictest(double seconds, long interval_us)
        : _interval_us(interval_us), _duration(std::to_string(std::max(1L, std::lround(seconds)))) {
        // --default-system: cyclictest would otherwise hold /dev/cpu_dma_latency at 0 and keep
        // the CPUs out of deep idle states, which the programs measured do not have.
        std::vector<std::string> arguments{"cyclictest",
                                           "-q",
                                           "-D",
                                           _duration,
                                           "-i",
                                           std::to_string(interval_us),
                                           "-h",
                                           std::to_string(histogram_us),
                                           "-m",
                                           "--policy=other",
                                           "--default-system"};
        std::vector<char*> pointers;
        pointers.reserve(arguments.size() + 1);
        for (std::string& argument : arguments) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            _failure = std::string("no pipe: ") + std::strerror(errno);
            return;
        }
        std::fflush(stdout);
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(output[1], STDERR_FILENO);
            // The slack the sender's engine thread sets, so that cyclictest waits as it does;
            // it is inherited through exec.
            ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            ::execvp(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(output[1]);
        _output = output[0];
        if (_pid < 0) {
            _failure = std::string("no process: ") + std::strerror(errno);
        }
    }
    Cyclictest(const Cyclictest&) = delete;
    Cyclictest& operator=(const Cyclictest&) = delete;
    ~Cyclictest() { _wait(); }

    // Waits for cyclictest to end and prints its figures, or a line saying why there are none.
    void print() {
        const std::string text = _wait();
        if (!_failure.empty()) {
            std::printf("\ncyclictest: %s\n", _failure.c_str());
            return;
        }
        if (WIFEXITED(_status) && WEXITSTATUS(_status) == 127) {
            std::printf(
                "\ncyclictest is not installed (bench/install-deps.sh installs it): no "
                "wake-up latency figures.\n");
            return;
        }
        const CyclictestFigures figures = parse_cyclictest(text);
        if (!figures.min_us || !figures.avg_us || !figures.max_us || figures.wakes() == 0) {
            std::printf("\ncyclictest gave no figures%s: %s\n", exit_text(_status).c_str(),
                        text.substr(0, text.find('\n')).c_str());
            return;
        }
        const auto percentile_text = [&](double share) {
            const std::optional<int> latency = figures.percentile(share);
            return latency ? std::to_string(*latency) : "> " + std::to_string(histogram_us);
        };
        std::printf(
            "\nThis machine's wake-up latency at a %ld us interval (cyclictest: one thread, "
            "normal scheduling, timer slack 1 ns, %s s, %llu wakes), us:\n"
            "  min %.0f  avg %.0f  max %.0f  p50 %s  p99 %s\n",
            _interval_us, _duration.c_str(), static_cast<unsigned long long>(figures.wakes()),
            *figures.min_us, *figures.avg_us, *figures.max_us, percentile_text(0.5).c_str(),
            percentile_text(0.99).c_str());
    }

private:
    // Reads cyclictest's output to its end and reaps it; its output, once.
    std::string _wait() {
        std::string text;
        if (_output < 0) {
            return text;
        }
        char buffer[4096];
        for (ssize_t size; (size = ::read(_output, buffer, sizeof buffer)) != 0;) {
            if (size > 0) {
                text.append(buffer, std::size_t(size));
            } else if (errno != EINTR) {
                break;
            }
        }
        ::close(_output);
        _output = -1;
        while (_pid > 0 && ::waitpid(_pid, &_status, 0) < 0 && errno == EINTR) {
        }
        return text;
    }

    long _interval_us;
    std::string _duration;
    pid_t _pid = -1;
    int _output = -1;
    int _status = 0;
    std::string _failure;  // why it could not be started; empty if it was
};

}  // namespace measure
