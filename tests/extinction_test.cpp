// Primary-extinction factor (chuk1, chuk).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/chuk.h"

namespace talvo {
namespace {

// Holds the extinction factor from chuk against the table that chuk1 returns. The 301 rows step x
// by 0.1 from 0 to 30, the 19 columns step theta by 5 degrees from 0 to 90. The fixture reaches
// the same data in two ways: node reads a stored value, y goes through chuk, so the tests can tell
// an error in the table from one in the interpolation. They cover the nodes first, then points
// between them, x beyond the last row and arguments out of range.
struct Table : ::testing::Test {
  intensity_data d;
  const std::array<ExtinctionRow, 301>& table = chuk1();
  float y(float x, float theta) {
    // No expected factor is negative, so a call that leaves v unwritten fails the comparison.
    float v = -1;
    chuk(d, x, theta, v);
    return v;
  }
  float node(int i, int j) const { return table[static_cast<std::size_t>(i)].y[static_cast<std::size_t>(j)]; }
};

TEST_F(Table, KnownValuesAreNodes) {
  const float thetas[] = {0, 15, 30, 45, 60, 75, 90};
  struct Row {
    float x;
    float y[7];
  };
  const Row rows[] = {
      {0.0f, {1, 1, 1, 1, 1, 1, 1}},
      {0.1f, {0.992f, 0.992f, 0.991f, 0.989f, 0.988f, 0.987f, 0.986f}},
      {0.2f, {0.969f, 0.967f, 0.963f, 0.956f, 0.948f, 0.942f, 0.939f}},
      {0.3f, {0.931f, 0.928f, 0.918f, 0.905f, 0.889f, 0.876f, 0.871f}},
      {0.5f, {0.820f, 0.813f, 0.793f, 0.763f, 0.734f, 0.713f, 0.706f}},
      {0.7f, {0.681f, 0.671f, 0.643f, 0.608f, 0.580f, 0.562f, 0.556f}},
      {1.0f, {0.470f, 0.460f, 0.438f, 0.424f, 0.421f, 0.421f, 0.421f}},
      {1.5f, {0.244f, 0.246f, 0.264f, 0.292f, 0.308f, 0.314f, 0.316f}},
      {2.0f, {0.183f, 0.192f, 0.217f, 0.230f, 0.241f, 0.250f, 0.253f}},
      {3.0f, {0.125f, 0.129f, 0.142f, 0.160f, 0.172f, 0.182f, 0.185f}},
      {5.0f, {0.074f, 0.079f, 0.090f, 0.101f, 0.112f, 0.120f, 0.123f}},
      {10.0f, {0.038f, 0.040f, 0.046f, 0.054f, 0.061f, 0.067f, 0.070f}},
      {15.0f, {0.025f, 0.027f, 0.031f, 0.037f, 0.043f, 0.048f, 0.050f}},
      {20.0f, {0.019f, 0.020f, 0.024f, 0.029f, 0.034f, 0.037f, 0.039f}},
      {25.0f, {0.015f, 0.016f, 0.019f, 0.023f, 0.028f, 0.031f, 0.032f}},
      {30.0f, {0.012f, 0.014f, 0.016f, 0.020f, 0.023f, 0.026f, 0.028f}},
  };
  for (const Row& r : rows) {
    // Rounded, not truncated: 0.7f lies just below 0.7, and its product must still give row 7.
    const int i = static_cast<int>(std::lround(r.x * 10));
    for (int k = 0; k < 7; ++k) {
      // The angles are 15 degrees apart, the columns 5, so k = 2 (30 degrees) is column 6.
      EXPECT_EQ(node(i, 3 * k), r.y[k]) << "x " << r.x << " theta " << thetas[k];
      EXPECT_NEAR(y(r.x, thetas[k]), r.y[k], 1e-6) << "x " << r.x << " theta " << thetas[k];
    }
  }
}

TEST_F(Table, ColumnsFallWithXAndRowsAreSmoothInTheta) {
  for (int j = 0; j < 19; ++j) {
    EXPECT_EQ(node(0, j), 1.0f);
    for (int i = 1; i <= 300; ++i) {
      EXPECT_LT(node(i, j), node(i - 1, j)) << "x " << i / 10.0 << " theta " << 5 * j;
      EXPECT_GT(node(i, j), 0.0f);
    }
  }
  // No kinks across the angles: in every row a step differs from the mean of
  // its two neighbours by less than 3e-3 (the known values are given to 1e-3).
  for (int i = 0; i <= 300; ++i)
    for (int j = 1; j < 18; ++j)
      EXPECT_LT(std::fabs(node(i, j) - (node(i, j - 1) + node(i, j + 1)) / 2), 3e-3f)
          << "x " << i / 10.0 << " theta " << 5 * j;
}

TEST_F(Table, BilinearBetweenNodes) {
  // x 1.0 / 1.1 are rows 10 / 11, theta 45 / 50 columns 9 / 10.
  const float mean = (node(10, 9) + node(10, 10) + node(11, 9) + node(11, 10)) / 4;
  // Both arguments lie halfway between nodes, so each of the four weighs 1/4.
  EXPECT_NEAR(y(1.05f, 47.5f), mean, 1e-6);
  // theta = 90: the last column, interpolated in x only.
  EXPECT_NEAR(y(0.55f, 90.0f), (node(5, 18) + node(6, 18)) / 2, 1e-6);
  // The last interval of the table: rows 29.9 and 30.0.
  EXPECT_NEAR(y(29.95f, 0.0f), (node(299, 0) + node(300, 0)) / 2, 1e-6);
  // Row 0 is 1 in every column, so angles between columns, such as 11, give 1 too.
  for (float theta = 0; theta <= 90; theta += 11.0f) EXPECT_EQ(y(0.0f, theta), 1.0f);
}

TEST_F(Table, BeyondTheTableTheFactorFallsAsOneOverX) {
  EXPECT_FLOAT_EQ(y(30.0f, 45.0f), 0.020f);
  // The last row scaled by 30/x: 0.020 * 30/60 = 0.010.
  EXPECT_FLOAT_EQ(y(60.0f, 45.0f), 0.010f);
  EXPECT_FLOAT_EQ(y(300.0f, 90.0f), 0.0028f);
  // Theta is still interpolated out here, within the last row, before the scaling by 30/45.
  EXPECT_FLOAT_EQ(y(45.0f, 47.5f), (node(300, 9) + node(300, 10)) / 2 * (30.0f / 45.0f));
  // The largest float below 30 still uses the table and must join the tail without a jump.
  EXPECT_NEAR(y(std::nextafter(30.0f, 0.0f), 45.0f), 0.020f, 1e-6);
  EXPECT_EQ(y(std::numeric_limits<float>::infinity(), 45.0f), 0.0f);
  // The tail of the table itself follows 1/x to within 15 %.
  for (int j = 0; j < 19; ++j) EXPECT_NEAR(node(250, j) * 25 / (node(300, j) * 30), 1.0, 0.15);
}

TEST(Chuk, OutsideItsArguments) {
  intensity_data d;
  float y = 0;
  chuk(d, 1.0f, 45.0f, y);   // the built-in table, without chuk1
  EXPECT_EQ(y, 0.424f);
  chuk(d, -0.5f, 45.0f, y);
  EXPECT_EQ(y, 1.0f);
  // Above 90 degrees the factor is that of the 90 degree column.
  chuk(d, 1.0f, 100.0f, y);
  EXPECT_EQ(y, 0.421f);
  chuk(d, NAN, 45.0f, y);
  EXPECT_TRUE(std::isnan(y));
}

}  // namespace
}  // namespace talvo
