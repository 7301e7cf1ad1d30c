#pragma once

#include <cstddef>
#include <string>

#include "engine/AxisSteps.h"
#include "wire/Encoders.h"

namespace tools::send {

// What a correct receiver of the format shows as axis check `step` of `plan` starts, in one
// line without its end, as docs/protocol.md's table of axes has it: the step, the field it
// moves as the format writes it, and which way that is in the format's own convention:
//   "pan +30°: FreeD pan count +983040 (0x0F0000): turned right, clockwise seen from above"
//   "x -1 m: OpenTrackIO Camera translation.x -1: moved along -X, left of the view at pan 0"
//   "k1 0.01: FreeD has no place for k1: nothing changes"
// The text format names no axes: its line gives the item and its number text alone. Pure.
std::string axis_note(const engine::AxisPlan& plan, std::size_t step,
                      const wire::EncoderSettings& settings);

}  // namespace tools::send
