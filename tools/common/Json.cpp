#include "common/Json.h"

#include <cmath>
#include <cstdio>

#include "wire/text/NumberText.h"

std::string json_string(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + '"';
}

std::string json_number(double value) {
    return std::isfinite(value) ? number_text(value) : json_string(number_text(value));
}

std::string json_rounded(double value) { return json_number(std::round(value * 1000.0) / 1000.0); }

std::string JsonObject::text() const {
    std::string json = "{";
    for (const auto& [key, value] : _members) {
        json += (json.size() > 1 ? "," : "") + json_string(key) + ":" + value;
    }
    return json + "}";
}
