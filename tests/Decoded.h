#pragma once

#include <QString>

#include <string>
#include <variant>

#include "wire/Observation.h"

// What a decoder made of a datagram, in words for a failed check's message: the fault's
// reason and detail, or that it read as an observation.
inline QString describe(const wire::Decoded& decoded) {
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        return QString::fromStdString(std::string(fault->reason) + ": " + fault->detail);
    }
    return QStringLiteral("an observation");
}
