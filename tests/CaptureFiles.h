#pragma once

#include <QString>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/Datagram.h"
#include "capture/PcapReader.h"

// Capture files read back for checking what a tool wrote or recorded.

// Every datagram of a capture file, and how the reading ended.
struct ReadBack {
    std::vector<capture::Datagram> datagrams;
    // Empty when the file opened, ended after its last record and held only datagrams; else
    // the reader's reason, or "records that are not datagrams". The tools write nothing but
    // UDP datagrams, so a record the reader skips is as wrong as a damaged one.
    std::string error;
};

inline ReadBack read_capture(const QString& path) {
    ReadBack back;
    auto opened = capture::PcapReader::open(path.toStdString());
    if (auto* reason = std::get_if<std::string>(&opened)) {
        back.error = *reason;
        return back;
    }
    auto& reader = std::get<capture::PcapReader>(opened);
    for (auto next = reader.next(); !std::holds_alternative<capture::CaptureEnd>(next);
         next = reader.next()) {
        if (auto* damage = std::get_if<capture::CaptureError>(&next)) {
            back.error = damage->reason;
            return back;
        }
        back.datagrams.push_back(std::move(std::get<capture::Datagram>(next)));
    }
    if (reader.counts().records != back.datagrams.size()) {
        back.error = "records that are not datagrams";
    }
    return back;
}
