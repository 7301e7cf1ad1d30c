#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// What the kernel says of UDP ports on this machine, for tests and benchmarks that wait for a
// program they started to listen. No Qt.

// Calls `each(fields)` with the rest of every line of /proc/net/udp whose socket is bound to
// UDP `port`, after its slot and local address; gives how many there were.
template <typename Each>
int for_each_udp_socket(std::uint16_t port, Each each) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the column heads
    int sockets = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        const std::size_t colon = local.find(':');
        if (colon != std::string::npos &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
            ++sockets;
            each(fields);
        }
    }
    return sockets;
}

// Whether some socket is bound to UDP `port`, as the kernel lists them; looking does not
// disturb a program that is about to bind it.
inline bool udp_port_bound(std::uint16_t port) {
    return for_each_udp_socket(port, [](std::istringstream&) {}) > 0;
}

// How many datagrams the kernel has dropped at UDP sockets bound to `port` because their
// receive buffer was full (the drops column of /proc/net/udp, its last), so that a test that
// floods a program on a busy machine can tell what the kernel dropped from what the program
// lost. 0 when no socket is bound there.
inline std::uint64_t udp_receive_drops(std::uint16_t port) {
    std::uint64_t drops = 0;
    for_each_udp_socket(port, [&drops](std::istringstream& fields) {
        std::string field;
        std::string last;
        while (fields >> field) {
            last = field;
        }
        drops += std::stoull(last);
    });
    return drops;
}

// How many bytes of datagrams wait unread at the UDP sockets bound to `port` (the receive
// queue of /proc/net/udp), 0 when none is bound there. Datagrams still in a CPU's loopback
// queue are not among them.
inline std::uint64_t udp_unread_bytes(std::uint16_t port) {
    std::uint64_t unread = 0;
    for_each_udp_socket(port, [&unread](std::istringstream& fields) {
        std::string remote;
        std::string state;
        std::string queues;  // tx_queue:rx_queue, in hex
        fields >> remote >> state >> queues;
        unread += std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
    });
    return unread;
}

// Ports that tests bind on purpose while others run beside them: the window's default
// destinations 60001-60008 (tst_window, tst_input_edges, tst_soak) and the soak's own
// 60099-60112. The kernel hands out ephemeral ports from 32768 to 60999 here, these among
// them, so a test that asks it for any port steers clear of them itself where those tests
// cannot have a network namespace of their own (tests/own-network.sh: not as root).
inline bool port_kept_for_tests(std::uint16_t port) {
    return (port >= 60001 && port <= 60008) || (port >= 60099 && port <= 60112);
}
