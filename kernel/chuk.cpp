/*
 * Interpolates the extinction factor in two steps, along theta inside the two rows that bracket x
 * and then between those rows along x; chuk only forwards to it.
 */
#include "kernel/chuk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/tables/extinction.h"

namespace talvo {

namespace {

constexpr int kLastRow = 300;   // x = 30
constexpr int kLastCol = 18;    // theta = 90

}  // namespace

const std::array<ExtinctionRow, 301>& chuk1() { return kExtinction; }

void chuk(const intensity_data& /*d*/, float x, float theta, float& y) {
  y = extinction_factor(x, theta);
}

float extinction_factor(float x, float theta) {
  // NaN must leave here, since converting it to an integer index below would be undefined.
  if (std::isnan(x) || std::isnan(theta)) return std::numeric_limits<float>::quiet_NaN();
  x = std::max(x, 0.0f);
  theta = std::clamp(theta, 0.0f, 90.0f);

  // Columns are 5 degrees apart: theta = 12 gives int(3.4) - 1 = 2, the column at 10.
  const int j = static_cast<int>(0.2f * theta + 1.0f) - 1;
  auto in_row = [&](int i) {
    const std::array<float, 19>& r = kExtinction[i].y;
    if (j >= kLastCol) return r[kLastCol];
    const float dtheta = theta - 5.0f * static_cast<float>(j);
    return r[j] + (r[j + 1] - r[j]) * dtheta / 5.0f;
  };

  const int i = x < 30.0f ? static_cast<int>(10.0f * x + 1.0f) - 1 : kLastRow;
  if (i >= kLastRow) return in_row(kLastRow) * (30.0f / x);
  const float dx = x - static_cast<float>(i) / 10.0f;
  const float p = in_row(i);
  const float q = in_row(i + 1);
  return p + (q - p) * 10.0f * dx;
}

}  // namespace talvo
