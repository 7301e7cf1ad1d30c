/*
 * Turns ordinary mapped FreeD messages into legal ones that trip receivers. pitfall_channels()
 * lets map_channels() build the message, picks an entry of the constant table from the sample
 * number alone, and runs that entry's edit on the raw fields. Nothing is kept here between calls,
 * so samples may be asked for in any order.
 */
#include "wire/freed/Pitfalls.h"

#include <algorithm>
#include <string>

namespace wire::freed {

namespace {

void id_zero(Message& message) { message.camera_id = 0; }
void id_255(Message& message) { message.camera_id = 255; }

// The count's top bit set, the others kept: a receiver that reads 24 bits as signed sees a
// negative count.
void top_bit(Message& message) {
    constexpr std::uint32_t top = 0x800000;
    message.zoom |= top;
    message.focus |= top;
}

// Writes through pointers into the caller's message. `raw` must lie in raw_min..raw_max, or
// encode() would cut it to its low 24 bits.
void set_pose(Message& message, std::int32_t raw) {
    for (std::int32_t* field :
         {&message.pan, &message.tilt, &message.roll, &message.x, &message.y, &message.z}) {
        *field = raw;
    }
}

void largest_positive(Message& message) { set_pose(message, raw_max); }
void largest_negative(Message& message) { set_pose(message, raw_min); }

constexpr std::array cases{
    Pitfall{"camera id 0",
            "0 is a valid ID: a receiver that takes 0 for no camera, or counts IDs from 1, "
            "drops the messages",
            id_zero},
    Pitfall{"camera id 255",
            "255 is a valid ID: a receiver that keeps 255 for all cameras, or a table of 255 "
            "entries, misfiles or overruns",
            id_255},
    Pitfall{"zoom and focus with the top bit set",
            "zoom and focus are unsigned 24-bit counts: a receiver that reads them as signed "
            "reads them negative",
            top_bit},
    Pitfall{"largest positive angles and positions",
            "0x7FFFFF in all six: 255.99997 degrees and 131.07 m, beyond +180 degrees, which a "
            "receiver must not wrap nor clamp wrongly",
            largest_positive},
    Pitfall{"largest negative angles and positions",
            "0x800000 in all six: -256 degrees and -131.072 m, whose sign a receiver must "
            "extend from 24 bits",
            largest_negative},
};

}  // namespace

std::span<const Pitfall> pitfalls() { return cases; }

Mapped pitfall_channels(const std::array<double, core::channel_count>& values,
                        std::uint64_t sample_index, std::uint64_t case_samples,
                        std::uint8_t camera_id, const Mapping& mapping) {
    Mapped mapped = map_channels(values, sample_index, camera_id, mapping);
    // With 100 samples a case, sample 250 gives 250 / 100 % 5 = 2, the top-bit case, and sample
    // 500 is back at case 0. The max() keeps a length of 0 from dividing by zero.
    const Pitfall& pitfall =
        cases[sample_index / std::max<std::uint64_t>(1, case_samples) % cases.size()];
    // Runs after the mapping, which fills the whole message and would overwrite an earlier edit.
    pitfall.edit(mapped.message);
    mapped.adjustment = "pitfall: " + std::string(pitfall.name) +
                        (mapped.adjustment.empty() ? "" : "; " + mapped.adjustment);
    return mapped;
}

}  // namespace wire::freed
