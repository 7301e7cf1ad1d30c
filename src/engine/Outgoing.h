#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TrackingFrame.h"
#include "engine/Faults.h"
#include "wire/Observation.h"

// What the engine sends and keeps of each datagram, passed from the streams through the
// faults to whoever sends or writes them.
namespace engine {

// Which stream a datagram belongs to and which of the stream's destinations it goes to.
struct Route {
    std::uint32_t stream = 0;
    std::uint32_t destination = 0;  // in the stream's list
};

// What the tracker's own value faults did to one sample, shared by its datagrams' records:
// the camera model's values before them, in `core::channels` order, and what was done, as
// the truth file's value_fault column writes it.
struct ValueFaultRecord {
    std::array<double, core::channel_count> ideal{};
    std::string text;
};

// The record of one datagram, for the ground truth of a run: kept only when a run asks for it
// (a truth file, a capture file, a test).
struct SentDatagram {
    std::int64_t due_ns = 0;   // on the timetable's clock
    std::int64_t sent_ns = 0;  // just before the system call that sent it
    // The due time on TAI (nanoseconds since 1970-01-01 00:00:00 TAI), where the run knows
    // TAI - UTC: the clock's real-time offset at the run's start plus TAI - UTC.
    std::optional<std::int64_t> due_tai_ns;
    Route route;
    std::size_t segment = 0;    // of the message's datagrams, for formats that split one
    wire::Observation meaning;  // what the message says, as a correct receiver reads it
    std::string adjustment;     // what the format could not carry as given; empty if nothing
    std::string step;           // the camera model's step (axis checks); empty if none
    FaultAction fault;          // what was done to it on purpose
    // With value faults, what they did to its sample; none for a run without them, and for a
    // message that carries no sample.
    std::shared_ptr<const ValueFaultRecord> value_fault;
    bool second_copy = false;  // the copy a duplication sent after it
    bool never_sent = false;   // still held back or delayed when the run ended
    bool taken = false;        // whether the system took it

    // "sent", "lost", "duplicate", "delayed 2.500000 ms; held back", ..., and
    // "; never sent: the run ended first" after what never went out.
    std::string fault_text() const;
};

// What SentDatagram::fault_text() says, read back.
struct FaultRecord {
    FaultAction fault;  // for a second copy, nothing: its text says only "duplicate"
    bool second_copy = false;
    bool never_sent = false;
};

// The record `text` says, or none if it is no text that fault_text() writes.
std::optional<FaultRecord> parse_fault_text(std::string_view text);

// One datagram on its way out.
struct Outgoing {
    Route route;
    std::string bytes;
    std::int64_t due_ns = 0;
    std::int64_t send_at_ns = 0;  // its due time plus any delay it was given
    bool send = true;             // false: lost on purpose, or never released before the end
    bool counts_sample = false;   // the first datagram of a sample to the first destination
    bool adjusted = false;        // of a sample the format could not carry as given
    std::unique_ptr<SentDatagram> record;  // none unless the run keeps a record
};

// Datagrams due together, in the order they are to go out.
using Batch = std::vector<Outgoing>;

}  // namespace engine
