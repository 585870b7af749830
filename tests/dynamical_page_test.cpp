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

// The areas over the dynamical scan's range meet.  A dynamical scan of 2
// on 0..1 on an uneven grid (area 2) and a mosaic scan of 0.5 on a wider
// even grid (area 0.5 inside 0..1): the factor is 4.  A triangle of the
// mosaic scan cut at the range's end: 1 + x on -1..0.5 within 0..0.5 has
// the area 0.625 (the straight line cut at the end, not at a grid point);
// a back-face point (NaN) leaves its intervals out; no positive area, no
// factor.
TEST(DynamicalPage, MosaicScanScaledToTheSameAreaOverPsi) {
  const std::vector<double> psi{0.0, 0.1, 0.15, 0.6, 1.0}, flat{2, 2, 2, 2, 2};
  EXPECT_NEAR(mosaic_scale_to(psi, flat, {-1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0}, std::vector<double>(7, 0.5)), 4.0,
              1e-12);
  const std::vector<double> half{0.0, 0.25, 0.5};
  EXPECT_NEAR(mosaic_scale_to(half, {1, 1, 1}, {-1.0, 1.0}, {0.0, 2.0}), 0.5 / 0.625, 1e-12);
  const double nan = std::nan("");
  EXPECT_NEAR(mosaic_scale_to({0.0, 0.5, 1.0, 2.0}, {2, 2, nan, 2}, {0.0, 2.0}, {1.0, 1.0}), 0.5, 1e-12);
  EXPECT_EQ(mosaic_scale_to(psi, flat, {0.0, 1.0}, {0.0, 0.0}), 0.0);
  EXPECT_EQ(mosaic_scale_to({}, {}, {0.0, 1.0}, {1.0, 1.0}), 0.0);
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
