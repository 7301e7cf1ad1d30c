/*
 * Runs a sending loop on a worker thread: each pass adds the time since the last one to two
 * accumulators, takes out every whole interval they hold, sends a message for each while enabled,
 * and pauses. Messages are built from the shared frame when they fall due and go out through one
 * UDP socket, which the constructor opens before it starts the thread. The enabled flag and the
 * sent count are atomics, so other threads may use them while the loop runs.
 */
#include "Sender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "Clock.h"
#include "Datagram.h"

Sender::Sender(TrackingFrame& data, std::string ip, int port)
    : Sender(data, std::move(ip), port, AddressResolver::system_lookup) {}

Sender::Sender(TrackingFrame& data, std::string ip, int port, AddressResolver::Lookup lookup)
    : _data(data), _resolver(std::move(ip), std::move(lookup)), _port(port) {
    _init_socket();
    _worker.start([this] { _thread_func(); });
}

// The body runs before members are destroyed, so the thread is stopped before the resolver and
// socket it uses go away.
Sender::~Sender() { stop(); }

Sender::Socket::~Socket() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void Sender::set_enabled(bool enabled) { _send_data = enabled; }

void Sender::stop() { _worker.stop(); }

void Sender::_init_socket() {
    _sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (_sock.fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
}

void Sender::_thread_func() {
    double const_counter = 0.0;
    double param_counter = 0.0;
    double last_clock = monotonic_seconds();
    while (_worker.keep_running()) {
        const double clock = monotonic_seconds();
        const double elapsed = clock - last_clock;
        const_counter += elapsed;
        param_counter += elapsed;
        last_clock = clock;
        if (_send_data) {
            // Starts a host name's lookup a cycle before the first message falls due.
            _resolver.address();
        }

        while (const_counter >= const_interval) {
            const_counter -= const_interval;
            if (_send_data) {
                _send(datagram::constants_message(_data));
            }
        }
        // Subtracting keeps the remainder, so the average rate holds: 0.05 s after a slow pass
        // gives two messages and leaves about 0.01 s. Time is used up while disabled too, so
        // enabling sends no backlog.
        while (param_counter >= param_interval) {
            param_counter -= param_interval;
            if (_send_data) {
                _send(datagram::parameters_message(_data, _data.counter));
                ++_data.counter;  // counts the message whether or not it went out
            }
        }
        _worker.pause(loop_interval);
    }
}

void Sender::_send(const std::string& message) {
    const std::optional<in_addr> address = _resolver.address();
    // The 16-bit cast below would wrap a larger port, 65616 becoming 80.
    if (!address || _port < 0 || _port > 65535) {
        return;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<std::uint16_t>(_port));
    destination.sin_addr = *address;
    // Failures (port 0, broadcast without permission, unreachable network, a full buffer)
    // lose this datagram and nothing else; MSG_DONTWAIT keeps a full buffer from stalling
    // the schedule.
    const ssize_t sent =
        ::sendto(_sock.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent == static_cast<ssize_t>(message.size())) {
        ++_sent_messages;
    }
}
