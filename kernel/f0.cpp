/*
 * Evaluates a scattering factor from 14 coefficients, where c[13] is the last s that still takes
 * the Gaussian form.
 */
#include "kernel/f0.h"

#include <cmath>

namespace talvo {

float f0(const std::array<float, 14>& c, float s) {
  const float s2 = s * s;
  if (s <= c[13]) {
    return c[0] * std::exp(-c[1] * s2) + c[2] * std::exp(-c[3] * s2) +
           c[4] * std::exp(-c[5] * s2) + c[6] * std::exp(-c[7] * s2) + c[8];
  }
  return std::exp(c[9] + c[10] * s + 0.1f * c[11] * s2 + 0.01f * c[12] * (s2 * s));
}

}  // namespace talvo
