// One half of one position's profile added to a stretch of the grid, in
// vector instructions chosen at run time (simulation/profile.cpp calls it;
// nothing else should).  Every grid point is computed on its own with the
// same float operations for any vector width, so the sums do not depend on
// the processor.
#pragma once

#include <vector>

#include "util/simd_target.h"

namespace talvo {

// One half of a split pseudo-Voigt: Gaussian width sig, Lorentzian half
// width hw, coefficients cg and cl, height scale:
//   f = (exp(-x^2 / 2 sig^2) cg + cl / ((x / hw)^2 + 1)) scale;
// a half without width (not present) has f = 0.
struct ProfileHalf {
  float sig = 0, hw = 0, cg = 0, cl = 0, scale = 0;
  bool present = false;
};

// Everything the half needs, fixed for the stretch.
struct ProfileSegmentTerms {
  // grid: psi_j = j / zsw + psia; the position pe; the cut-off halfw
  float zsw = 1, psia = 0, pe = 0, halfw = 0;
  ProfileHalf half;
  bool cut = false;      // f = 0 where |x| > halfw
  float idet = 0, idec = 0, ipq = 0;
  bool interference = false;
  // phase argument sign x / wph (0 for wph = 0); cos_a, sin_b: cos and sin
  // of (float pi/2 + phitr)
  float sign = 1, wph = 0, cos_a = 1, sin_b = 0, phitr = 0, polint = 1;
  float q2 = 1, qfac = 1;  // aint += q2 (vdet - vdec) + qfac interf
  // The psi of the grid points, from profile_grid (the same values as
  // j / zsw + psia), or nullptr: each computed where it is needed.
  const float* grid = nullptr;
  SimdTarget simd;   // the instruction set it runs on
};

// Adds the half's profile to aint[j0] ... aint[j1].
void add_profile_segment_simd(const ProfileSegmentTerms& s, float* aint, long j0, long j1);

// The psi of the grid points 0 ... n - 1, j / zsw + psia, as
// add_profile_segment_simd computes them: one division per point for all
// the events of a profile.
std::vector<float> profile_grid(float zsw, float psia, long n, SimdTarget simd);

// Beyond this phase argument its square leaves the floats.
inline constexpr float kLargestPhaseArgument = 1.0e18f;

// The phase factor of the interference term at the argument a:
// cos(float pi/2 + atan(a) + phitr) = (cos_a - a sin_b) / sqrt(1 + a^2);
// beyond |a| = 1e18 (and for an undefined a) the arc tangent itself.
float interference_cosine(const ProfileSegmentTerms& s, float a);

}  // namespace talvo
