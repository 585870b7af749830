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

// The medians meet: a flat scan with a few events of either kind keeps its
// level, and the factor is the ratio of the levels (8 / 2), whatever the
// events; a scan without a positive level is not drawn.
TEST(DynamicalPage, MosaicScanScaledToTheTwoBeamLevel) {
  const std::vector<double> dynamical{8, 8, 30, 8, 8, 0.5, 8};
  const std::vector<double> mosaic{2, 2, 2, 0.1, 2, 9, 2};
  EXPECT_DOUBLE_EQ(mosaic_scale_to(dynamical, mosaic), 4.0);
  EXPECT_EQ(mosaic_scale_to(dynamical, {0, 0, 0}), 0.0);
  EXPECT_EQ(mosaic_scale_to({}, mosaic), 0.0);
  const double nan = std::nan("");
  EXPECT_DOUBLE_EQ(mosaic_scale_to({nan, 8, 8, 8}, mosaic), 4.0);   // a back-face point holds no value
}

// The labelled points: local extremes, the farthest from the level first,
// none where no secondary beam leaves, none within the gap of a stronger
// one, and no more than asked.
TEST(DynamicalPage, StrongestPointsLabelledApart) {
  DynamicalCurves c;
  c.psi = {0.0, 1.0, 2.0, 2.1, 3.0, 4.0, 5.0, 6.0, 7.0};
  c.r_beam = {1, 1, 9, 7, 1, 0.1, 1, 5, 1};
  c.strongest = {"", "", "1 1 1", "1 1 1", "", "3 1 1", "", "", ""};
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
