#include "kernel/upsi.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

// ub times (x1, x2, x3), normalised; false when it has no length.
bool unit_vector(const std::array<float, 9>& ub, float x1, float x2, float x3, float v[3]) {
  for (int i = 0; i < 3; ++i) v[i] = ub[3 * i] * x1 + ub[3 * i + 1] * x2 + ub[3 * i + 2] * x3;
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 0.0f) || !std::isfinite(len)) return false;
  for (int i = 0; i < 3; ++i) v[i] /= len;
  return true;
}

}  // namespace

void upsi(intensity_data& d, float r1, float r2, float r3, const std::array<float, 9>& ub) {
  float u[3];
  float w[3];
  if (!unit_vector(ub, static_cast<float>(d.hp), static_cast<float>(d.kp),
                   static_cast<float>(d.lp), u) ||
      !unit_vector(ub, r1, r2, r3, w)) {
    d.psid = 0.0f;
    return;
  }

  // Azimuth and elevation of the scattering vector.
  float phi = 0.0f;
  if (u[0] != 0.0f || u[1] != 0.0f) {
    phi = kTwoPiShortF - std::atan2(u[0], u[1]);
    phi = phi - kTwoPiShortF * std::trunc(phi / kTwoPiShortF);
  }
  const float chi = std::atan2(u[2], std::sqrt(u[0] * u[0] + u[1] * u[1]));

  // The reference vector in the frame where the scattering vector is (0, 1, 0).
  const float sp = std::sin(phi), cp = std::cos(phi);
  const float sc = std::sin(chi), cc = std::cos(chi);
  const float a = w[0] * cp + w[1] * sp;
  const float b = -w[0] * sp * cc + w[1] * cp * cc + w[2] * sc;
  const float c = w[0] * sp * sc - w[1] * cp * sc + w[2] * cc;

  const float cosine = std::clamp(a / std::sqrt(a * a + b * b + c * c), -1.0f, 1.0f);
  d.psid = kRadToDegShortF * std::acos(cosine);
  if (c < 0.0f) d.psid = -d.psid;
}

}  // namespace talvo
