/*
 * Builds the constants and parameters messages as strings. Both start with begin_message, pass
 * their frame values through append_item and end with a NUL that counts in the string's size.
 */
#include "Datagram.h"

#include "NumberText.h"

namespace datagram {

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
    // The space goes before the value, so no message has one after its last item.
    message += ' ';
    append_number_text(message, value);
}

}  // namespace

std::string constants_message(const TrackingFrame& frame) {
    std::string message = begin_message("CA 1920 1080 0 0 0 0");
    append_item(message, frame.chip_size_x);
    append_item(message, frame.chip_size_y);
    message += " 0 0";
    message += '\0';
    return message;
}

std::string parameters_message(const TrackingFrame& frame, std::uint64_t counter) {
    std::string message = begin_message("PA 1");
    for (const ChannelField field : parameters_order) {
        append_item(message, frame.*field);
    }
    message += ' ';
    message += std::to_string(counter);
    message += '\0';
    return message;
}

}  // namespace datagram
