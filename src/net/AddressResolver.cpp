/*
 * Answers address() at once from a parsed numeric address or from a cache that a detached thread
 * fills. A call that finds the cached answer stale starts a new lookup and still returns the old
 * answer. The cache is shared with that thread through atomics, while the time of the last lookup
 * is a plain member, so one thread at a time may call address().
 */
#include "net/AddressResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Clock.h"
#include "net/Endpoint.h"

namespace net {

namespace {

constexpr double refresh_interval = 1.0;  // seconds

std::optional<in_addr> numeric_address(const std::string& text) {
    const std::optional<std::uint32_t> address = parse_ipv4(text);
    if (!address) {
        return std::nullopt;
    }
    in_addr numeric{};
    numeric.s_addr = htonl(*address);
    return numeric;
}

std::optional<in_addr> first_ipv4(const std::string& text) {
    // A NUL would cut the text short and make it resolve as something else.
    if (text.empty() || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

// An address and whether it is known, packed so that one atomic holds both.
constexpr std::uint64_t known_bit = std::uint64_t{1} << 32;

std::uint64_t pack(std::optional<in_addr> address) {
    return address ? known_bit | address->s_addr : 0;
}

std::optional<in_addr> unpack(std::uint64_t packed) {
    if ((packed & known_bit) == 0) {
        return std::nullopt;
    }
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(packed);
    return address;
}

}  // namespace

struct AddressResolver::Cache {
    std::atomic<std::uint64_t> packed_address{0};
    std::atomic<bool> lookup_in_flight{false};
};

std::optional<in_addr> AddressResolver::system_lookup(const std::string& host) {
    return first_ipv4(host);
}

AddressResolver::AddressResolver(std::string text, Lookup lookup)
    : _text(std::move(text)),
      _lookup(std::move(lookup)),
      _numeric(numeric_address(_text)),
      _cache(std::make_shared<Cache>()) {}

std::optional<in_addr> AddressResolver::address() {
    if (_numeric) {
        return _numeric;
    }
    const double now = core::monotonic_seconds();
    const bool stale = !_looked_up || now - _last_lookup_start >= refresh_interval;
    // The exchange claims the flag, so at most one lookup runs per resolver, however long it
    // takes.
    if (stale && !_cache->lookup_in_flight.exchange(true)) {
        _looked_up = true;
        _last_lookup_start = now;
        try {
            // The thread owns copies of all it uses and never touches the resolver itself.
            std::thread([cache = _cache, lookup = _lookup, host = _text] {
                // A failed lookup stores 0, which forgets the earlier address. The flag is cleared
                // only afterwards, so a later lookup's result cannot be overwritten by this one.
                cache->packed_address = pack(lookup(host));
                cache->lookup_in_flight = false;
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the address stays as it was and the next call tries again.
            _cache->lookup_in_flight = false;
        }
    }
    return unpack(_cache->packed_address);
}

}  // namespace net
