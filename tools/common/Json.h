#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The pieces of the tools' JSON output, each a JSON text ready to be put in an object.

// A JSON string: a quote and a backslash get a backslash, every byte outside printable
// ASCII becomes \u00XX, so the line stays one line of ASCII whatever the bytes were.
std::string json_string(std::string_view text);

// A number exactly as the text format writes it; one that JSON cannot hold (nan, inf,
// -inf) as the string "nan", "inf" or "-inf".
std::string json_number(double value);

// A measured figure, rounded to three decimals: more say nothing of a measurement.
std::string json_rounded(double value);

// An object whose members come in the order they were added.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string json_value) {
        _members.emplace_back(key, std::move(json_value));
        return *this;
    }

    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> _members;
};
