/*
 * Writes a datagram's fate as text and parses that text back, both from the same two phrases so
 * that they stay in step.
 */
#include "engine/Outgoing.h"

namespace engine {

namespace {

constexpr std::string_view second_copy_text = "duplicate";
constexpr std::string_view never_sent_text = "never sent: the run ended first";

}  // namespace

std::string SentDatagram::fault_text() const {
    std::string text = second_copy ? std::string(second_copy_text) : fault.text();
    if (never_sent) {
        text += "; ";
        text += never_sent_text;
    }
    return text;
}

std::optional<FaultRecord> parse_fault_text(std::string_view text) {
    FaultRecord record;
    // The ending comes off first, so "duplicate; never sent: the run ended first" leaves
    // "duplicate". Without text before the "; " nothing is removed.
    if (text.ends_with(never_sent_text) && text.size() > never_sent_text.size() + 2 &&
        text.substr(text.size() - never_sent_text.size() - 2, 2) == "; ") {
        record.never_sent = true;
        text.remove_suffix(never_sent_text.size() + 2);
    }
    if (text == second_copy_text) {
        record.second_copy = true;
        return record;
    }
    const std::optional<FaultAction> fault = FaultAction::from_text(text);
    if (!fault) {
        return std::nullopt;
    }
    record.fault = *fault;
    return record;
}

}  // namespace engine
