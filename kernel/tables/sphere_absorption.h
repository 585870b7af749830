// Built-in absorption correction A* of a spherical crystal.
#pragma once

#include <array>

namespace talvo {

// A*(muR, theta) for theta = 0, 5, ..., 90 degrees.
struct SphereAbsRow {
  std::array<float, 19> a;
};

// Rows 0 ... 100 hold muR = 0.0, 0.1, ..., 10.0; rows 101 ... 143 hold
// muR = 10.5, 11.0, ..., 31.5.
extern const std::array<SphereAbsRow, 144> kSphereAbsorption;

}  // namespace talvo
