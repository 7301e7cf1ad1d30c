/*
 * Builds each datagram by appending to one string: the prefix and fixed items first, then the
 * numbers, each bringing its own leading space, and the closing NUL last.
 */
#include "wire/text/Encoder.h"

#include "wire/text/NumberText.h"

namespace wire::text {

namespace {

constexpr std::size_t typical_size = 256;

std::string begin_message(std::string_view head) {
    std::string message;
    message.reserve(typical_size);
    message += prefix;
    message += head;
    return message;
}

void append_item(std::string& message, double value) {
    message += ' ';
    append_number_text(message, value);
}

}  // namespace

std::string constants_message(const core::FrameSnapshot& snapshot) {
    std::string message = begin_message("CA 1920 1080 0 0 0 0");
    append_item(message, snapshot.chip_size_x);
    append_item(message, snapshot.chip_size_y);
    message += " 0 0";
    // Appended as a char: the literal "\0" would read as an empty string and add nothing.
    message += '\0';
    return message;
}

std::string parameters_message(const core::FrameSnapshot& snapshot) {
    std::string message = begin_message("PA 1");
    for (const std::size_t channel : parameters_order) {
        append_item(message, snapshot.values[channel]);
    }
    // The counter bypasses append_item, which would write 7 as "7.0".
    message += ' ';
    message += std::to_string(snapshot.counter);
    message += '\0';
    return message;
}

}  // namespace wire::text
