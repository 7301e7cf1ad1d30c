#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "AddressResolver.h"
#include "TrackingFrame.h"
#include "Worker.h"

// Streams the live frame to one destination: a parameters message fifty times a second and
// a constants message once a second, from a thread of its own, while enabled. Every send
// failure is swallowed; a due message that cannot go out is lost and still counted.
class Sender {
public:
    static constexpr double const_interval = 1.0;   // seconds
    static constexpr double param_interval = 0.02;  // seconds
    static constexpr std::chrono::milliseconds loop_interval{10};

    Sender(TrackingFrame& data, std::string ip, int port);
    // The same with the host-name lookup replaced, for a resolver that misbehaves on cue.
    Sender(TrackingFrame& data, std::string ip, int port, AddressResolver::Lookup lookup);
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();

    // Whether due messages are sent; the schedule runs on either way.
    void set_enabled(bool enabled);
    // Ends the schedule and joins the thread, promptly even while a lookup hangs.
    void stop();

    // Datagrams the system has taken for sending so far; failed sends are not counted.
    std::uint64_t sent_messages() const { return _sent_messages; }

private:
    // Closes the socket however the sender goes, a failed construction included.
    struct Socket {
        int fd = -1;
        Socket() = default;
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        ~Socket();
    };

    void _init_socket();
    void _thread_func();
    void _send(const std::string& message);

    TrackingFrame& _data;
    AddressResolver _resolver;
    int _port;
    Socket _sock;
    std::atomic<bool> _send_data{true};
    std::atomic<std::uint64_t> _sent_messages{0};
    Worker _worker;  // last: its thread sees every member above initialised
};
