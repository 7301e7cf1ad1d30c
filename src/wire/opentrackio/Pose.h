#pragma once

#include <array>
#include <span>

// The camera's place on the stage from OpenTrackIO's list of transforms, which are composed in
// order: each is a translation in metres, a rotation in degrees (intrinsic, about Z, X and Y:
// pan, tilt, roll) and a scale, relative to the one before; the stage's Z points up, Y forward
// and the system is right-handed. Pure functions, no allocation.
namespace wire::opentrackio {

struct TransformValues {
    std::array<double, 3> translation{};  // x, y, z, metres; a member a sample leaves out is 0
    std::array<double, 3> rotation{};     // pan, tilt, roll, degrees
    std::array<double, 3> scale{1, 1, 1};
};

struct Pose {
    std::array<double, 3> position{};  // x, y, z, metres
    std::array<double, 3> rotation{};  // pan, tilt, roll, degrees, each in [-180, 180]
};

// The pose of the last transform of `chain` on the stage. A scale scales what follows it; the
// orientation is the product of the rotations alone. Where tilt is ±90 degrees, roll is
// given as 0 and pan takes the whole turn about the vertical. An empty chain is the origin.
Pose composed_pose(std::span<const TransformValues> chain);

}  // namespace wire::opentrackio
