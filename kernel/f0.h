// The atomic scattering factor f0 of an X-ray scattering type, without
// dispersion, at s = sin(theta)/lambda (1/Angstrom).
#pragma once

#include <array>

#include "record/intensity_data.h"

namespace talvo {

// formfa: a1 b1 a2 b2 a3 b3 a4 b4 c, p0 p1 p2 p3, s-limit.
// Up to the s-limit the sum of four Gaussians and a constant, above it
// exp(p0 + p1 s + 0.1 p2 s^2 + 0.01 p3 s^3).  Meant for 0 <= s <= 6; larger
// s continue the high-angle form.
// Thread safety: a pure function.
float f0(const std::array<float, 14>& formfa, float s);

// f0 of scattering type j (0-based) of the run.
inline float f0(const intensity_data& d, int j, float s) { return f0(d.formfa[j], s); }

}  // namespace talvo
