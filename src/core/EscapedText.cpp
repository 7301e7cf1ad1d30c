/*
 * Turns raw bytes into printable ASCII one byte at a time, with the limit counted in input bytes
 * rather than characters written; the quoting form wraps that result at the default limit.
 */
#include "core/EscapedText.h"

namespace core {

std::string escaped_text(std::string_view bytes, std::size_t max_bytes) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() < max_bytes ? bytes.size() : max_bytes);
    for (std::size_t i = 0; i < bytes.size() && i < max_bytes; ++i) {
        // As a plain char, a byte such as 0xe9 may be negative, and the shift below would then
        // give a negative index.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        switch (byte) {
            case '\\':
                text += "\\\\";
                break;
            case '"':
                text += "\\\"";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (byte >= 0x20 && byte < 0x7f) {
                    text += static_cast<char>(byte);
                } else {
                    text += "\\x";
                    text += hex_digits[byte >> 4];
                    text += hex_digits[byte & 0xf];
                }
        }
    }
    // Input of exactly max_bytes is shown whole and gets no mark.
    if (bytes.size() > max_bytes) {
        text += "...";
    }
    return text;
}

std::string quoted(std::string_view bytes) { return '"' + escaped_text(bytes) + '"'; }

}  // namespace core
