/*
 * Turns a datagram into a message, or into a DecodeError for the first rule it breaks. decode
 * checks the framing, splits the body into items, and settles the type, empty items and the item
 * count before decode_constants or decode_parameters indexes them. These accept an item only in
 * the one spelling the encoder uses. Items are views into the datagram, so its bytes must stay
 * alive while decoding runs. Error texts count items from 1, the vector from 0.
 */
#include "DatagramDecoder.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "Datagram.h"
#include "EscapedText.h"
#include "NumberText.h"

namespace datagram {

namespace {

constexpr std::size_t constants_item_count = 11;
// The type, the fixed "1", thirteen channels and the counter.
constexpr std::size_t parameters_item_count = 16;
constexpr std::size_t first_channel_item = 3;  // 1-based, in the parameters message

// Items 2 to 11 of the constants message; nothing marks the two chip sizes, 8 and 9.
constexpr std::array<std::string_view, constants_item_count - 1> constants_fixed_items{
    "1920", "1080", "0", "0", "0", "0", {}, {}, "0", "0"};

// For each item of the parameters message from item 3 on, the channel's place in `channels`.
consteval std::array<std::size_t, channel_count> parameters_channel_indices() {
    std::array<std::size_t, channel_count> indices{};
    for (std::size_t item = 0; item < channel_count; ++item) {
        for (std::size_t i = 0; i < channel_count; ++i) {
            // The member pointer is the key shared by both lists, so either can be reordered
            // without touching this. Every field of parameters_order must occur in `channels`, as
            // an unmatched item would keep index 0.
            if (channels[i].field == parameters_order[item]) {
                indices[item] = i;
            }
        }
    }
    return indices;
}

constexpr auto channel_of_item = parameters_channel_indices();

std::string quoted(std::string_view bytes) { return '"' + escaped_text(bytes) + '"'; }

DecodeError error(Malformation kind, std::string detail) { return {kind, std::move(detail)}; }

std::string item_label(std::size_t item) { return "item " + std::to_string(item); }

// The value of an item if it is exactly the encoder's text for that value.
std::variant<double, DecodeError> number_item(std::string_view text, std::size_t item) {
    double value = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "1e999" fails by its range, while "1.5x" reads well but stops before
    // the x.
    if (status != std::errc{} || end != text.data() + text.size()) {
        return error(Malformation::bad_number,
                     item_label(item) + " " + quoted(text) + " does not read as a double");
    }
    const std::string canonical = number_text(value);
    // Compares texts, not values, which also works for NaN. "1.5" and "1.50" read as the same
    // double, and that double has one canonical text, so at most one of them passes.
    if (canonical != text) {
        return error(Malformation::bad_number, item_label(item) + " " + quoted(text) +
                                                   " is not written as " + quoted(canonical));
    }
    return value;
}

std::variant<std::uint64_t, DecodeError> counter_item(std::string_view text, std::size_t item) {
    const auto bad = [&](const char* why) {
        return error(Malformation::bad_counter, item_label(item) + " " + quoted(text) + " " + why);
    };
    // front() needs a non-empty item, which decode has made sure of. A sign would fail the digit
    // test too; testing it first gives the clearer reason.
    if (text.front() == '+' || text.front() == '-') {
        return bad("has a sign");
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return bad("is not decimal digits");
        }
    }
    // A lone "0" is allowed, "007" is not, so each counter has one spelling.
    if (text.size() > 1 && text.front() == '0') {
        return bad("has a leading zero");
    }
    std::uint64_t counter = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), counter);
    // Only digits get this far, so overflow is the one failure left: 18446744073709551615 passes
    // and 18446744073709551616 does not.
    if (status != std::errc{}) {
        return bad("does not fit in 64 bits");
    }
    return counter;
}

std::optional<DecodeError> check_fixed_item(std::string_view text, std::string_view expected,
                                            std::size_t item) {
    if (text == expected) {
        return std::nullopt;
    }
    return error(Malformation::wrong_fixed_item,
                 item_label(item) + " is " + quoted(text) + ", not " + quoted(expected));
}

Decoded decode_constants(const std::vector<std::string_view>& items) {
    for (std::size_t i = 0; i < constants_fixed_items.size(); ++i) {
        const std::string_view expected = constants_fixed_items[i];
        if (expected.empty()) {
            continue;
        }
        // The table starts at item 2, so entry 0, "1920", is compared with items[1] and reported
        // as item 2.
        if (auto wrong = check_fixed_item(items[i + 1], expected, i + 2)) {
            return *wrong;
        }
    }
    ConstantsMessage message{};
    // The chip sizes come after all the fixed items, so a wrong item 10 is reported before a bad
    // item 8.
    for (auto [item, target] : {std::pair{std::size_t{8}, &message.chip_size_x},
                                std::pair{std::size_t{9}, &message.chip_size_y}}) {
        auto value = number_item(items[item - 1], item);
        if (auto* wrong = std::get_if<DecodeError>(&value)) {
            return *wrong;
        }
        *target = std::get<double>(value);
    }
    return message;
}

Decoded decode_parameters(const std::vector<std::string_view>& items) {
    if (auto wrong = check_fixed_item(items[1], "1", 2)) {
        return *wrong;
    }
    ParametersMessage message{};
    for (std::size_t k = 0; k < channel_count; ++k) {
        const std::size_t item = first_channel_item + k;
        auto value = number_item(items[item - 1], item);
        if (auto* wrong = std::get_if<DecodeError>(&value)) {
            return *wrong;
        }
        // Moves the value from message order to the order of `channels`. For k = 0 this is item 3,
        // items[2], which carries x; for k = 12 it is item 15, just before the counter.
        message.values[channel_of_item[k]] = std::get<double>(value);
    }
    auto counter = counter_item(items.back(), items.size());
    if (auto* wrong = std::get_if<DecodeError>(&counter)) {
        return *wrong;
    }
    message.counter = std::get<std::uint64_t>(counter);
    return message;
}

}  // namespace

// Never returns an empty list: an empty text gives one empty item, so front() is valid in decode.
// Spaces are not merged, so "a  b" gives "a", an empty item and "b", and a space at the end gives
// an empty last item.
std::vector<std::string_view> split_items(std::string_view message) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    for (std::size_t space = message.find(' '); space != std::string_view::npos;
         space = message.find(' ', start)) {
        items.push_back(message.substr(start, space - start));
        start = space + 1;
    }
    items.push_back(message.substr(start));
    return items;
}

Decoded decode(std::string_view datagram) {
    if (!datagram.starts_with(prefix)) {
        return error(
            Malformation::bad_prefix,
            "begins with " + quoted(datagram.substr(0, prefix.size())) + ", not \"DMC01\\x00\"");
    }
    const std::string_view body = datagram.substr(prefix.size());
    const std::size_t nul = body.find('\0');
    if (nul == std::string_view::npos) {
        return error(Malformation::missing_nul, "no NUL ends the message");
    }
    // The first NUL of the body has to be its last byte, so no item can contain one.
    if (nul + 1 != body.size()) {
        return error(Malformation::trailing_bytes, "the NUL that ends the message is followed by " +
                                                       quoted(body.substr(nul + 1)));
    }
    const std::vector<std::string_view> items = split_items(body.substr(0, nul));

    // The type is judged before empty items are looked for, so an empty body or a leading space is
    // reported as an unknown type.
    const std::string_view type = items.front();
    std::size_t expected_count = 0;
    if (type == "CA") {
        expected_count = constants_item_count;
    } else if (type == "PA") {
        expected_count = parameters_item_count;
    } else {
        return error(Malformation::unknown_type,
                     "type " + quoted(type) + " is neither \"CA\" nor \"PA\"");
    }
    // Runs before the count because a doubled space also adds an item: "CA 1920  1080" should be
    // blamed on its separator, not on its count.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].empty()) {
            return error(Malformation::bad_separator,
                         item_label(i + 1) + " is empty: items are separated by one space");
        }
    }
    // The decoders below index items without checking, and rely on this exact count.
    if (items.size() != expected_count) {
        return error(Malformation::wrong_item_count,
                     std::string(type) + " has " + std::to_string(items.size()) + " items, not " +
                         std::to_string(expected_count));
    }
    return type == "CA" ? decode_constants(items) : decode_parameters(items);
}

std::string_view malformation_name(Malformation kind) {
    static constexpr std::array<std::string_view, malformation_count> names{
        "bad_prefix",       "missing_nul",      "trailing_bytes", "unknown_type", "bad_separator",
        "wrong_item_count", "wrong_fixed_item", "bad_number",     "bad_counter",
    };
    // Fails to compile if the count and the last enumerator drift apart. The names must follow the
    // enum's order, since the value is the index; at() throws for a value outside it.
    static_assert(malformation_count == static_cast<std::size_t>(Malformation::bad_counter) + 1);
    return names.at(static_cast<std::size_t>(kind));
}

}  // namespace datagram
