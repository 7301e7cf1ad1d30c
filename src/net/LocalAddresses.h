#pragma once

#include <cstdint>
#include <vector>

namespace net {

// The IPv4 addresses of this machine's interfaces, in host byte order, as the system lists
// them now (getifaddrs); empty where it cannot say.
std::vector<std::uint32_t> interface_addresses();

// Whether a datagram sent to `address` stays on this machine: 0.0.0.0, any address of
// 127.0.0.0/8, or one of the interfaces' addresses.
bool is_local_address(std::uint32_t address);

}  // namespace net
