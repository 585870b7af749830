// The choices of the dynamical psi-scan's page: the factor the mosaic
// model's scan is drawn with, and the points whose secondary beams are
// labelled.
#include <gtest/gtest.h>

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
