/*
 * Lists the machine's IPv4 addresses and tells from them whether an address is its own.
 */
#include "net/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>

namespace net {

std::vector<std::uint32_t> interface_addresses() {
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, and the list also holds other families, whose
        // addresses must not be read as sockaddr_in.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            addresses.push_back(ntohl(address->sin_addr.s_addr));
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

bool is_local_address(std::uint32_t address) {
    if (address == 0 || (address >> 24) == 127) {
        return true;
    }
    // Listed afresh on each call, so a changed interface is noticed; if listing fails, the answer
    // is false.
    const std::vector<std::uint32_t> local = interface_addresses();
    return std::find(local.begin(), local.end(), address) != local.end();
}

}  // namespace net
