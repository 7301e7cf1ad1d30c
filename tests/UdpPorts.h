#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// What the kernel says of UDP ports on this machine, for tests and benchmarks that wait for a
// program they started to listen. No Qt.

// Whether some socket is bound to UDP `port`, as the kernel lists them; looking does not
// disturb a program that is about to bind it.
inline bool udp_port_bound(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the column heads
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        const std::size_t colon = local.find(':');
        if (colon != std::string::npos &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
            return true;
        }
    }
    return false;
}
