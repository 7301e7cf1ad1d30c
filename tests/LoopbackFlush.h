#pragma once

#include <sched.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "UdpReceiver.h"

// Knowing, without waiting a fixed time, that every datagram a tool sent on loopback has
// reached its socket.
//
// Loopback has no queue of its own: each datagram goes into a queue of the CPU that sent
// it, which the kernel works through in order, at once or, on a busy machine, a little later
// on a thread of its own; so a datagram can still be on its way when its sender has ended.
// With the test and the tool it starts on one CPU, a datagram the test sends after the tool's
// last one is behind all of them in that one queue: when it has arrived, so have they. (So
// it is while receive packet steering is off for loopback, as it is unless set up.)

// Keeps the calling thread on the CPU it runs on now, from construction to destruction; a
// program started meanwhile (QProcess forks from this thread) and its threads stay there too.
class OneCpu {
public:
    OneCpu() {
        if (::sched_getaffinity(0, sizeof _before, &_before) != 0) {
            throw std::runtime_error("sched_getaffinity");
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            throw std::runtime_error("sched_setaffinity");
        }
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;
    ~OneCpu() { ::sched_setaffinity(0, sizeof _before, &_before); }

    // Returns once every datagram sent on this CPU so far has reached its socket: a marker
    // sent now has come through the same queue. False if it did not come within half a
    // minute.
    bool flush_loopback() const {
        UdpReceiver marker_receiver;
        const UdpSender sender;
        sender.send("flush", marker_receiver.port());
        const auto marker = marker_receiver.receive(std::chrono::seconds(30));
        return marker && marker->bytes == "flush";
    }

private:
    cpu_set_t _before;
};

// Every datagram on `receiver` now, without waiting for more: for after flush_loopback().
inline std::vector<UdpReceiver::Datagram> received_so_far(UdpReceiver& receiver) {
    std::vector<UdpReceiver::Datagram> received;
    while (auto datagram = receiver.receive(std::chrono::milliseconds(0))) {
        received.push_back(std::move(*datagram));
    }
    return received;
}
