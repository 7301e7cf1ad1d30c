#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/TrackingFrame.h"
#include "core/Worker.h"
#include "net/SocketDestination.h"

namespace sender {

// Streams the live frame to one destination: a parameters message fifty times a second and
// a constants message once a second, from a thread of its own, while enabled. Every send
// failure is swallowed; a due message that cannot go out is lost and still counted.
class Sender {
public:
    static constexpr double const_interval = 1.0;   // seconds
    static constexpr double param_interval = 0.02;  // seconds
    static constexpr std::chrono::milliseconds loop_interval{10};

    // Throws std::system_error when no socket or thread is to be had.
    Sender(core::TrackingFrame& data, std::string ip, int port);
    // The same with the host-name lookup replaced, for a resolver that misbehaves on cue.
    Sender(core::TrackingFrame& data, std::string ip, int port,
           net::AddressResolver::Lookup lookup);
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();

    // Whether due messages are sent; the schedule runs on either way.
    void set_enabled(bool enabled);
    // Ends the schedule and joins the thread, promptly even while a lookup hangs.
    void stop();

    // Datagrams the system has taken for sending so far; failed sends are not counted.
    std::uint64_t sent_messages() const { return _destination.sent(); }

private:
    void _thread_func();

    core::TrackingFrame& _data;
    net::SocketDestination _destination;
    std::atomic<bool> _send_data{true};
    core::Worker _worker;  // last: its thread sees every member above initialised
};

}  // namespace sender
