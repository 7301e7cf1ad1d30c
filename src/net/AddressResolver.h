#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace net {

// Turns the operator's address text into an IPv4 address without ever blocking its caller.
// Numeric text (whatever the system parses as a numeric IPv4 address) is known at once; a
// host name is looked up on a thread of its own and looked up again about once a second,
// so a changed record is followed while a resolver that does not answer holds up nobody.
class AddressResolver {
public:
    // Resolves a host name to an IPv4 address, or nothing. May block for as long as it likes.
    using Lookup = std::function<std::optional<in_addr>(const std::string& host)>;

    static std::optional<in_addr> system_lookup(const std::string& host);

    explicit AddressResolver(std::string text, Lookup lookup = system_lookup);

    // The address to send to now, or nothing while none is known. For a host name the first
    // call starts the lookup, and a call after the cached answer has aged starts another.
    std::optional<in_addr> address();

private:
    struct Cache;

    std::string _text;
    Lookup _lookup;
    std::optional<in_addr> _numeric;
    // Shared with a lookup in flight, which may outlive the resolver.
    std::shared_ptr<Cache> _cache;
    double _last_lookup_start = 0.0;
    bool _looked_up = false;
};

}  // namespace net
