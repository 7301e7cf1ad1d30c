#include "wire/opentrackio/Pose.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wire::opentrackio {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

constexpr double radians_per_degree = std::numbers::pi / 180.0;

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix result{};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            for (std::size_t k = 0; k < 3; ++k) {
                result[row][column] += a[row][k] * b[k][column];
            }
        }
    }
    return result;
}

std::array<double, 3> applied(const Matrix& m, const std::array<double, 3>& v) {
    std::array<double, 3> result{};
    for (std::size_t row = 0; row < 3; ++row) {
        result[row] = m[row][0] * v[0] + m[row][1] * v[1] + m[row][2] * v[2];
    }
    return result;
}

// Rz(pan) Rx(tilt) Ry(roll): intrinsic rotations about Z, then the turned X, then the turned Y.
Matrix rotation_of(const std::array<double, 3>& degrees) {
    const double pan = degrees[0] * radians_per_degree;
    const double tilt = degrees[1] * radians_per_degree;
    const double roll = degrees[2] * radians_per_degree;
    const Matrix about_z{
        {{std::cos(pan), -std::sin(pan), 0}, {std::sin(pan), std::cos(pan), 0}, {0, 0, 1}}};
    const Matrix about_x{
        {{1, 0, 0}, {0, std::cos(tilt), -std::sin(tilt)}, {0, std::sin(tilt), std::cos(tilt)}}};
    const Matrix about_y{
        {{std::cos(roll), 0, std::sin(roll)}, {0, 1, 0}, {-std::sin(roll), 0, std::cos(roll)}}};
    return product(product(about_z, about_x), about_y);
}

// The angles rotation_of() was given, each in [-180, 180]: with R = Rz Rx Ry, R[2][1] is
// sin(tilt), R[0][1] and R[1][1] are -sin(pan) cos(tilt) and cos(pan) cos(tilt), R[2][0] and
// R[2][2] are -sin(roll) cos(tilt) and cos(roll) cos(tilt).
std::array<double, 3> angles_of(const Matrix& r) {
    const double tilt = std::asin(std::clamp(r[2][1], -1.0, 1.0));
    constexpr double locked = 1e-12;  // cos(tilt) below this: pan and roll turn about one axis
    double pan = 0;
    double roll = 0;
    if (std::abs(r[2][0]) < locked && std::abs(r[2][2]) < locked) {
        pan = std::atan2(r[1][0], r[0][0]);
    } else {
        pan = std::atan2(-r[0][1], r[1][1]);
        roll = std::atan2(-r[2][0], r[2][2]);
    }
    return {pan / radians_per_degree, tilt / radians_per_degree, roll / radians_per_degree};
}

}  // namespace

Pose composed_pose(std::span<const TransformValues> chain) {
    // The stage's frame, then each transform's frame in turn: a point p of the next frame is
    // at position + linear p in the stage, where linear holds the rotations and scales so far.
    Matrix linear{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Matrix rotation = linear;
    std::array<double, 3> position{};
    for (const TransformValues& transform : chain) {
        const std::array<double, 3> moved = applied(linear, transform.translation);
        for (std::size_t axis = 0; axis < 3; ++axis) {
            position[axis] += moved[axis];
        }
        const Matrix turn = rotation_of(transform.rotation);
        rotation = product(rotation, turn);
        Matrix scaled = turn;
        for (std::size_t row = 0; row < 3; ++row) {
            for (std::size_t column = 0; column < 3; ++column) {
                scaled[row][column] *= transform.scale[column];
            }
        }
        linear = product(linear, scaled);
    }
    return Pose{position, angles_of(rotation)};
}

}  // namespace wire::opentrackio
