#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/EscapedText.h"

// What the fuzz targets promise beyond "no crash": a broken promise prints what it was and
// aborts, which libFuzzer reports as a finding, keeping the input as a crash artifact.
namespace fuzz {

// libFuzzer's input as the bytes a decoder reads: exactly `size` of them, not copied, so
// that AddressSanitizer catches a read past the end.
inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(std::string_view what, std::string_view bytes) {
    std::fprintf(stderr, "broken promise: %.*s\n  about: %s\n", int(what.size()), what.data(),
                 core::quoted(bytes).c_str());
    std::abort();
}

// Aborts with `what` and the bytes it is about unless `holds`.
inline void expect(bool holds, std::string_view what, std::string_view bytes = {}) {
    if (!holds) {
        fail(what, bytes);
    }
}

// A reason as every refusal gives it: one non-empty line of printable ASCII.
inline bool is_printable_line(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

inline void expect_reason(std::string_view reason, std::string_view input) {
    expect(is_printable_line(reason),
           "a reason is one line of printable ASCII: " + core::quoted(reason), input);
}

}  // namespace fuzz
