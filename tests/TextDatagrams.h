#pragma once

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

#include "wire/text/Decoder.h"
#include "wire/text/Encoder.h"

// Small readers and writers of the text format's framing, for tests that look at datagrams
// without decoding them in full.

// Whether a datagram of the text format holds a message of `type` ("PA" or "CA"), judged by
// the bytes after the prefix alone.
inline bool is_message(std::string_view datagram, std::string_view type) {
    return datagram.substr(0, wire::text::prefix.size()) == wire::text::prefix &&
           datagram.substr(wire::text::prefix.size()).starts_with(type);
}

// `message` framed as the text format frames it: the prefix, the message and the final NUL.
inline std::string framed_message(std::string_view message) {
    std::string datagram(wire::text::prefix);
    datagram += message;
    datagram += '\0';
    return datagram;
}

inline QByteArray text_datagram(const QByteArray& message) {
    return QByteArray::fromStdString(framed_message(message.toStdString()));
}

// The items of a datagram's message (between the prefix's NUL and the final NUL).
inline std::vector<std::string> message_items(const std::string& datagram) {
    std::vector<std::string> items;
    const std::size_t framing = wire::text::prefix.size() + 1;  // the prefix and the final NUL
    if (datagram.size() <= framing) {
        return items;
    }
    for (const std::string_view item : wire::text::split_items(std::string_view(datagram).substr(
             wire::text::prefix.size(), datagram.size() - framing))) {
        items.emplace_back(item);
    }
    return items;
}
