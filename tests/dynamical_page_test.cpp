// The choices of the dynamical psi-scan's page: the factor the mosaic
// model's scan is drawn with, and the points whose secondary beams are
// labelled.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "plot/dynamical_page.h"

namespace talvo {
namespace {

// The highest points within the dynamical scan's range meet: a mosaic scan
// whose highest point inside 0..1 is 4 (a higher one, 100, lies outside)
// against a dynamical one of largest 10: the factor is 2.5; a back-face
// point (NaN) is no value; nothing positive, no factor.
TEST(DynamicalPage, MosaicScanScaledToTheHighestPoint) {
  const std::vector<double> psi{0.0, 0.1, 0.15, 0.6, 1.0};
  const std::vector<double> mosaic_psi{-1.0, -0.5, 0.0, 0.5, 1.0, 1.5};
  const std::vector<double> mosaic{100, 1, 2, 4, 3, 100};
  EXPECT_DOUBLE_EQ(mosaic_scale_to(psi, {1, 10, 2, 2, 1}, mosaic_psi, mosaic), 2.5);
  const double nan = std::nan("");
  EXPECT_DOUBLE_EQ(mosaic_scale_to(psi, {1, nan, 2, 8, 1}, mosaic_psi, mosaic), 2.0);
  EXPECT_EQ(mosaic_scale_to(psi, {1, 10, 2, 2, 1}, {0.0, 1.0}, {0.0, 0.0}), 0.0);
  EXPECT_EQ(mosaic_scale_to(psi, {0, 0, 0, 0, 0}, mosaic_psi, mosaic), 0.0);
  EXPECT_EQ(mosaic_scale_to({}, {}, mosaic_psi, mosaic), 0.0);
}

// The run's scan is on a 32-bit grid, the dynamical one in double from the
// same deck values (Si 2 2 2, psi -29.95 to -29.85 at 200 steps a degree):
// the mosaic scan's last psi, float -29.85, lies 4e-7 degrees beyond the
// dynamical grid's end, -29.8500008, and is still the scan's end point, the
// highest one here.
TEST(DynamicalPage, MosaicScanEndPointOfTheFloatGridCounts) {
  const std::vector<double> psi{-29.9500008, -29.9, -29.8500008};
  const std::vector<double> mosaic_psi{static_cast<double>(-29.95f), static_cast<double>(-29.9f),
                                       static_cast<double>(-29.85f)};
  EXPECT_GT(mosaic_psi.back(), psi.back());
  EXPECT_DOUBLE_EQ(mosaic_scale_to(psi, {1, 6, 1}, mosaic_psi, {1, 2, 3}), 2.0);
  // a point a step (0.005 degrees) beyond the range is outside it
  EXPECT_DOUBLE_EQ(mosaic_scale_to(psi, {1, 6, 1}, {-29.9, -29.845}, {2, 3}), 3.0);
}

// The measured scan brought onto the averaged curve: measured = 5 + 2 x
// at the measured points inside the dynamical range (the averaged curve on
// its straight lines between its own points, dense where it peaks: the
// median is taken at the measured points, not the grid's) gives a = 2, b =
// 5 whatever lies outside the range or has no value; a flat measured scan,
// or fewer than three points in the range, none.
TEST(DynamicalPage, MeasuredScanBroughtOntoTheAveragedCurve) {
  const std::vector<double> psi{0.0, 0.49, 0.495, 0.5, 0.505, 0.51, 1.0};
  const std::vector<double> averaged{0.0, 0.9, 0.95, 1.0, 0.95, 0.9, 0.0};
  const double nan = std::nan("");
  std::vector<double> mpsi{-0.5, 0.0, 0.25, 0.5, 0.75, 1.0, 1.5}, m;
  for (const double p : mpsi) {
    double x = p < 0.49 ? 0.9 * p / 0.49 : p > 0.51 ? 0.9 * (1.0 - p) / 0.49 : 1.0;
    m.push_back(5.0 + 2.0 * x);
  }
  m.front() = 100.0;   // outside the range
  m.back() = nan;
  const std::array<double, 2> fit = measured_fit(psi, averaged, mpsi, m);
  EXPECT_NEAR(fit[0], 2.0, 1e-12);
  EXPECT_NEAR(fit[1], 5.0, 1e-12);
  EXPECT_EQ(measured_fit(psi, averaged, mpsi, std::vector<double>(mpsi.size(), 3.0)), (std::array<double, 2>{0, 0}));
  EXPECT_EQ(measured_fit(psi, averaged, {0.0, 1.0, 2.0}, {1.0, 2.0, 3.0}), (std::array<double, 2>{0, 0}));
}

// The labelled points: local extremes inside the range, the farthest from
// the level first, none where no secondary beam leaves, none within the
// gap of a stronger one, and no more than asked.
TEST(DynamicalPage, StrongestPointsLabelledApart) {
  DynamicalCurves c;
  c.psi = {0.0, 1.0, 2.0, 2.1, 3.0, 4.0, 5.0, 6.0, 7.0};
  c.r_beam = {1, 1, 9, 7, 1, 0.1, 1, 5, 1};
  c.strongest = {"1 1 1", "", "1 1 1", "1 1 1", "", "3 1 1", "", "", "1 1 1"};
  c.r_beam[0] = 0.0;   // an end of the range, never labelled however far it lies
  // 7.0 (index 7, value 5) has no secondary: never labelled.
  EXPECT_EQ(labelled_points(c, 10, 0.5), (std::vector<std::size_t>{2, 5}));
  EXPECT_EQ(labelled_points(c, 1, 0.5), (std::vector<std::size_t>{2}));
  // A second peak 0.2 degrees beside the first: labelled with a gap of
  // 0.05, not with one of 0.5.
  c.psi[4] = 2.2;
  c.r_beam[3] = 1;
  c.r_beam[4] = 8;
  c.strongest[4] = "2 0 2";
  EXPECT_EQ(labelled_points(c, 10, 0.05), (std::vector<std::size_t>{2, 4, 5}));
  EXPECT_EQ(labelled_points(c, 10, 0.5), (std::vector<std::size_t>{2, 5}));
}

}  // namespace
}  // namespace talvo
