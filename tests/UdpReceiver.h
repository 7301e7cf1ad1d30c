#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TextDatagrams.h"
#include "UdpPorts.h"
#include "core/Clock.h"

// A UDP socket bound on 127.0.0.1 that collects what arrives, for tests that check what a
// sender puts on the wire.
class UdpReceiver {
public:
    struct Datagram {
        double arrival;  // monotonic_seconds() at receipt
        std::string bytes;
    };

    // Port 0 picks a free ephemeral port, never one kept for tests (port_kept_for_tests).
    explicit UdpReceiver(std::uint16_t port = 0, const char* address_text = "127.0.0.1") {
        std::vector<int> passed_over;  // held until the end, so that the kernel picks others
        while ((_fd = bound_socket(port, address_text)) >= 0 && port == 0 &&
               port_kept_for_tests(_port) && passed_over.size() < 64) {
            passed_over.push_back(_fd);
        }
        for (const int fd : passed_over) {
            ::close(fd);
        }
        if (_fd < 0) {
            throw std::runtime_error("bind to port " + std::to_string(port));
        }
        int buffer = 4 << 20;  // room for long bursts while a test is busy elsewhere
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;
    ~UdpReceiver() { ::close(_fd); }

    std::uint16_t port() const { return _port; }
    int fd() const { return _fd; }

    // The next datagram, or nothing if none arrives within `timeout`.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout) {
        pollfd ready{_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t size = ::recv(_fd, buffer, sizeof buffer, 0);
        if (size < 0) {
            return std::nullopt;
        }
        return Datagram{core::monotonic_seconds(),
                        std::string(buffer, static_cast<std::size_t>(size))};
    }

    // Everything that arrives during `duration`.
    std::vector<Datagram> collect(std::chrono::milliseconds duration) {
        std::vector<Datagram> received;
        const double end =
            core::monotonic_seconds() + std::chrono::duration<double>(duration).count();
        for (double now = core::monotonic_seconds(); now < end; now = core::monotonic_seconds()) {
            const auto left = std::chrono::milliseconds(static_cast<int>((end - now) * 1000) + 1);
            if (auto datagram = receive(left)) {
                received.push_back(std::move(*datagram));
            }
        }
        return received;
    }

    // Waits up to `timeout` for a datagram that holds a message of `type`.
    std::optional<Datagram> wait_for(const std::string& type, std::chrono::milliseconds timeout) {
        const double end =
            core::monotonic_seconds() + std::chrono::duration<double>(timeout).count();
        for (double now = core::monotonic_seconds(); now < end; now = core::monotonic_seconds()) {
            const auto left = std::chrono::milliseconds(static_cast<int>((end - now) * 1000) + 1);
            auto datagram = receive(left);
            if (datagram && is_message(datagram->bytes, type)) {
                return datagram;
            }
        }
        return std::nullopt;
    }

    // Drops whatever has arrived so far.
    void drain() {
        while (receive(std::chrono::milliseconds(0))) {
        }
    }

private:
    // A socket bound to `port` (0: any) at `address_text`, its port in _port; -1 if none.
    int bound_socket(std::uint16_t port, const char* address_text) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, address_text, &address.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        return fd;
    }

    int _fd = -1;
    std::uint16_t _port = 0;
};
