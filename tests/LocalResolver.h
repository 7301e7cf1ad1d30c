#pragma once

#include <string>
#include <vector>

// Linked into a test program, LocalResolver.cpp takes the place of the C library's
// getaddrinfo for the whole process. Numeric texts and "localhost" still go to the real one,
// which answers them without asking the network; every other name is unknown at once. So a
// test may type any host name into the window without a query leaving the machine, and can
// see every text that reached address resolution.
namespace local_resolver {

struct Query {
    std::string text;
    bool numeric_only;  // asked with AI_NUMERICHOST
};

// Starts keeping every query, forgetting those kept so far; off until first called.
void start_recording();
std::vector<Query> recorded();

}  // namespace local_resolver
