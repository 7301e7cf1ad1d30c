/*
 * Turns one datagram of the text protocol into an Observation, or into a Fault that names the
 * first rule it breaks. `decode` strips the prefix and the closing NUL, has `split_items` cut the
 * rest at its spaces, and checks the type, empty items and the item count before it hands over to
 * the decoder for that type. Those two index the items without bounds checks, so the count check
 * must come first. Reading is strict: an item has to match the expected text exactly, not just
 * mean the same value. The items are views into the datagram, so they last no longer than its
 * bytes.
 */
#include "wire/text/Decoder.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/EscapedText.h"
#include "core/NameTable.h"
#include "wire/text/Encoder.h"
#include "wire/text/NumberText.h"

namespace wire::text {

namespace {

// Both counts include the type itself as item 1.
constexpr std::size_t constants_item_count = 11;
constexpr std::size_t parameters_item_count = 16;
// Items 1 and 2 are the type and a fixed "1"; the counter comes last, after the channels.
constexpr std::size_t first_channel_item = 3;  // 1-based, in the parameters message

// Items 2 to 11 of the constants message; nothing marks the two chip sizes, 8 and 9.
constexpr std::array<std::string_view, constants_item_count - 1> constants_fixed_items{
    "1920", "1080", "0", "0", "0", "0", {}, {}, "0", "0"};

using wire::Decoded;
using wire::Fault;
using wire::Observation;

// Names a reason of `fault_reasons`; an unknown name does not compile.
consteval std::string_view reason(std::string_view name) {
    return core::entry_named(fault_reasons, name);
}

Fault error(std::string_view name, std::string detail) { return {name, std::move(detail)}; }

// `item` counts from 1, so callers holding a vector index pass index + 1.
std::string item_label(std::size_t item) { return "item " + std::to_string(item); }

// The value of an item if it is exactly the encoder's text for that value.
std::variant<double, Fault> number_item(std::string_view text, std::size_t item) {
    double value = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` stops at the first character it can't use and still reports success, so "1.5x"
    // is caught only by comparing `end`.
    if (status != std::errc{} || end != text.data() + text.size()) {
        return error(reason("bad_number"),
                     item_label(item) + " " + core::quoted(text) + " does not read as a double");
    }
    // Compares texts, not values: a second spelling of the same double is refused, and a NaN,
    // which never equals itself, can still match.
    const std::string canonical = number_text(value);
    if (canonical != text) {
        return error(reason("bad_number"), item_label(item) + " " + core::quoted(text) +
                                               " is not written as " + core::quoted(canonical));
    }
    return value;
}

std::variant<std::uint64_t, Fault> counter_item(std::string_view text, std::size_t item) {
    const auto bad = [&](const char* why) {
        return error(reason("bad_counter"),
                     item_label(item) + " " + core::quoted(text) + " " + why);
    };
    // `front()` needs a non-empty text, which `decode` ensures by refusing empty items beforehand.
    if (text.front() == '+' || text.front() == '-') {
        return bad("has a sign");
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return bad("is not decimal digits");
        }
    }
    // A lone "0" passes, "007" does not, so each counter has a single spelling.
    if (text.size() > 1 && text.front() == '0') {
        return bad("has a leading zero");
    }
    std::uint64_t counter = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), counter);
    // Only digits are left here, so the one possible failure is overflow: 18446744073709551615
    // still fits, one more does not.
    if (status != std::errc{}) {
        return bad("does not fit in 64 bits");
    }
    return counter;
}

// Empty when the item matches. The comparison is by character, so "1920.0" fails against "1920".
std::optional<Fault> check_fixed_item(std::string_view text, std::string_view expected,
                                      std::size_t item) {
    if (text == expected) {
        return std::nullopt;
    }
    return error(reason("wrong_fixed_item"), item_label(item) + " is " + core::quoted(text) +
                                                 ", not " + core::quoted(expected));
}

Decoded decode_constants(const std::vector<std::string_view>& items) {
    for (std::size_t i = 0; i < constants_fixed_items.size(); ++i) {
        const std::string_view expected = constants_fixed_items[i];
        if (expected.empty()) {
            continue;
        }
        // Entry i of the table is item i + 2, held at items[i + 1]: i = 0 expects "1920" in item
        // 2.
        if (auto wrong = check_fixed_item(items[i + 1], expected, i + 2)) {
            return *wrong;
        }
    }
    wire::ChipSize chip_size{};
    // The chip sizes are read after all fixed items, so a wrong item 10 is reported ahead of a
    // malformed item 8.
    for (auto [item, target] :
         {std::pair{std::size_t{8}, &chip_size.x}, std::pair{std::size_t{9}, &chip_size.y}}) {
        auto value = number_item(items[item - 1], item);
        if (auto* wrong = std::get_if<Fault>(&value)) {
            return *wrong;
        }
        *target = std::get<double>(value);
    }
    Observation message;
    message.kind = Observation::Kind::constants;
    message.chip_size = chip_size;
    return message;
}

Decoded decode_parameters(const std::vector<std::string_view>& items) {
    if (auto wrong = check_fixed_item(items[1], "1", 2)) {
        return *wrong;
    }
    Observation message;
    message.kind = Observation::Kind::sample;
    for (std::size_t k = 0; k < core::channel_count; ++k) {
        const std::size_t item = first_channel_item + k;
        auto value = number_item(items[item - 1], item);
        if (auto* wrong = std::get_if<Fault>(&value)) {
            return *wrong;
        }
        // `parameters_order` maps the place on the wire to the channel's index: the value of item
        // 3 (k = 0) goes to channel parameters_order[0].
        message.values[parameters_order[k]] = std::get<double>(value);
    }
    auto counter = counter_item(items.back(), items.size());
    if (auto* wrong = std::get_if<Fault>(&counter)) {
        return *wrong;
    }
    message.sequence = std::get<std::uint64_t>(counter);
    return message;
}

}  // namespace

// Gives one item more than there are spaces, keeping empty ones: "CA  1" yields "CA", "" and "1".
// An empty message yields one empty item, so `front()` is valid on the result.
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
        return error(reason("bad_prefix"), "begins with " +
                                               core::quoted(datagram.substr(0, prefix.size())) +
                                               ", not \"DMC01\\x00\"");
    }
    const std::string_view body = datagram.substr(prefix.size());
    // The search starts behind the prefix, so a NUL inside the prefix isn't taken for the end of
    // the message.
    const std::size_t nul = body.find('\0');
    if (nul == std::string_view::npos) {
        return error(reason("missing_nul"), "no NUL ends the message");
    }
    if (nul + 1 != body.size()) {
        return error(reason("trailing_bytes"), "the NUL that ends the message is followed by " +
                                                   core::quoted(body.substr(nul + 1)));
    }
    const std::vector<std::string_view> items = split_items(body.substr(0, nul));

    const std::string_view type = items.front();
    std::size_t expected_count = 0;
    if (type == "CA") {
        expected_count = constants_item_count;
    } else if (type == "PA") {
        expected_count = parameters_item_count;
    } else {
        return error(reason("unknown_type"),
                     "type " + core::quoted(type) + " is neither \"CA\" nor \"PA\"");
    }
    // Runs ahead of the count check because a doubled or trailing space also adds an item, and
    // would otherwise be reported as a wrong count.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].empty()) {
            return error(reason("bad_separator"),
                         item_label(i + 1) + " is empty: items are separated by one space");
        }
    }
    if (items.size() != expected_count) {
        return error(reason("wrong_item_count"), std::string(type) + " has " +
                                                     std::to_string(items.size()) + " items, not " +
                                                     std::to_string(expected_count));
    }
    return type == "CA" ? decode_constants(items) : decode_parameters(items);
}

}  // namespace wire::text
