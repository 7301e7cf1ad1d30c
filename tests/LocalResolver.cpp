/*
 * Defines getaddrinfo itself, notes the query while recording is on, then passes the call to the
 * next definition, with lookups by name switched off except for localhost. One mutex guards the
 * list of queries for writing and reading.
 */
#include "LocalResolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

std::atomic<bool> recording{false};
std::mutex queries_mutex;
std::vector<local_resolver::Query> queries;

void record(const char* node, const addrinfo* hints) {
    if (!recording) {
        return;
    }
    const bool numeric_only = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
    std::lock_guard lock(queries_mutex);
    queries.push_back({node == nullptr ? std::string() : std::string(node), numeric_only});
}

}  // namespace

void local_resolver::start_recording() {
    std::lock_guard lock(queries_mutex);
    queries.clear();
    recording = true;
}

std::vector<local_resolver::Query> local_resolver::recorded() {
    std::lock_guard lock(queries_mutex);
    return queries;
}

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT skips this definition; an ordinary lookup could find it again and recurse without
    // end.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    record(node, hints);
    if (node == nullptr || std::strcmp(node, "localhost") == 0) {
        return real(node, service, hints, result);
    }
    addrinfo numeric{};
    if (hints != nullptr) {
        numeric = *hints;
    }
    // Set on a copy, so the caller's hints stay as they are and its other flags still count.
    numeric.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &numeric, result);
}
