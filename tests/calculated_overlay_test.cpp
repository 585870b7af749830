// The calculated scan as the peak page draws it: moved by the offset and
// brought to the measured counts by the level and scale that fit best.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "indexing/calculated_overlay.h"

namespace talvo {
namespace {

double bumps(double psi, double period) {
  const auto near = [&](double c) {
    double d = psi - c;
    if (period > 0) d -= period * std::round(d / period);
    return std::exp(-std::pow(d / 0.2, 2));
  };
  return 3 * near(2.0) + near(7.5);
}

// A measured scan made exactly as level + scale * calculated(psi - offset):
// the fit finds level and scale, and the moved calculated points fall on
// the measured ones.  A scan of the whole circle wraps the moved points
// into its range, so the one at the far end comes back at the near end.
TEST(CalculatedOverlay, RecoversTheLevelAndScaleAndFallsOnTheMeasured) {
  const struct {
    double first, last, step, offset, level, scale;
  } cases[] = {
      {0, 10, 0.01, 0.25, 7, 3},
      {0, 10, 0.01, -0.4, 1200, 0.05},
      {-180, 180, 0.05, 178.0, 2, 10},   // whole circle: most points wrap
  };
  for (const auto& c : cases) {
    const bool circle = c.last - c.first >= 360;
    std::vector<double> cp, cv, mp, mv;
    const int n = static_cast<int>(std::lround((c.last - c.first) / c.step));
    for (int j = 0; j <= n; ++j) {
      const double psi = c.first + j * c.step;
      cp.push_back(psi);
      cv.push_back(bumps(psi, circle ? 360 : 0));
      mp.push_back(psi);
      mv.push_back(c.level + c.scale * bumps(psi - c.offset, circle ? 360 : 0));
    }
    const CalculatedOverlay o = calculated_overlay(cp, cv, mp, mv, c.offset, c.first, c.last);
    EXPECT_TRUE(o.least_squares);
    // The calculation is sampled between its points: linear interpolation
    // of a bump 0.2 degrees wide leaves a small error.
    EXPECT_NEAR(o.scale, c.scale, 0.01 * c.scale) << c.offset;
    EXPECT_NEAR(o.level, c.level, 0.01 * c.scale) << c.offset;
    ASSERT_GT(o.psi.size(), static_cast<std::size_t>(n) * 9 / 10) << c.offset;
    for (std::size_t i = 0; i < o.psi.size(); ++i) {
      ASSERT_GE(o.psi[i], c.first);
      ASSERT_LE(o.psi[i], c.last);
      if (i > 0) {
        ASSERT_GE(o.psi[i], o.psi[i - 1]);
      }
      const double expected = c.level + c.scale * bumps(o.psi[i] - c.offset, circle ? 360 : 0);
      ASSERT_NEAR(o.value[i], expected, 0.02 * c.scale) << c.offset << " at " << o.psi[i];
    }
  }
}

// A calculation that runs against the scan (its peaks where the scan has
// dips) has no positive least-squares scale: the ranges are matched
// instead, so that it is still drawn upright across the measured band.
TEST(CalculatedOverlay, UnlikeCalculationIsMatchedByItsRange) {
  std::vector<double> psi, calc, meas;
  for (int j = 0; j <= 1000; ++j) {
    psi.push_back(j * 0.01);
    calc.push_back(bumps(j * 0.01, 0));
    meas.push_back(50 - 20 * bumps(j * 0.01, 0));
  }
  const CalculatedOverlay o = calculated_overlay(psi, calc, psi, meas, 0, 0, 10);
  EXPECT_FALSE(o.least_squares);
  // min(calc) = 0 -> min(meas) = -10 ... max(calc) 3 -> 50.
  double lo = 1e9, hi = -1e9;
  for (const double v : meas) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  double clo = 1e9, chi = -1e9;
  for (const double v : calc) {
    clo = std::min(clo, v);
    chi = std::max(chi, v);
  }
  EXPECT_NEAR(o.scale, (hi - lo) / (chi - clo), 1e-9);
  EXPECT_NEAR(o.level + o.scale * clo, lo, 1e-9);
  EXPECT_NEAR(o.level + o.scale * chi, hi, 1e-9);
  // No calculation at all: nothing to draw.
  EXPECT_TRUE(calculated_overlay({}, {}, psi, meas, 0, 0, 10).psi.empty());
}

}  // namespace
}  // namespace talvo
