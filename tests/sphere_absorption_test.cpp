// Absorption correction of a spherical crystal (absor1).
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/absor1.h"
#include "kernel/tables/sphere_absorption.h"

namespace talvo {
namespace {

float node(int row, int col) { return kSphereAbsorption[row].a[col]; }

TEST(Absor1, PublishedValues) {
  struct Case {
    float mur;
    float a0, a45, a90;
  };
  const Case cases[] = {
      {0.1f, 1.161f, 1.159f, 1.156f},  {0.5f, 2.076f, 1.990f, 1.895f},
      {1.0f, 4.124f, 3.505f, 3.008f},  {2.0f, 14.00f, 7.961f, 5.505f},
      {5.0f, 167.1f, 26.36f, 13.40f},  {10.0f, 1333.0f, 60.44f, 26.70f},
      {10.5f, 1544.0f, 63.91f, 28.03f}, {31.5f, 41670.0f, 211.4f, 84.01f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(absor1(c.mur, 0.0f) / c.a0, 1.0, 1e-4) << c.mur;
    EXPECT_NEAR(absor1(c.mur, 45.0f) / c.a45, 1.0, 1e-4) << c.mur;
    EXPECT_NEAR(absor1(c.mur, 90.0f) / c.a90, 1.0, 1e-4) << c.mur;
  }
}

// Transmission of a sphere (R = 1) at theta = 0 and 90 degrees in closed
// form: the incident and diffracted paths of a point add up to a chord c of
// the sphere, and c is distributed as (3/8) c^2 dc over the volume at theta
// = 0; at theta = 90 the two paths run along perpendicular chords, giving
// T = 3/(16 muR) int_0^2 c (1 - exp(-2 muR c)) dc.  Simpson's rule.
double closed_form_astar(double mur, bool theta90) {
  if (mur == 0) return 1.0;
  const int n = 20000;
  const double h = 2.0 / n;
  double s = 0;
  for (int k = 0; k <= n; ++k) {
    const double c = k * h;
    const double f = theta90 ? c * (1 - std::exp(-2 * mur * c)) : c * c * std::exp(-mur * c);
    s += f * (k == 0 || k == n ? 1 : (k % 2 ? 4 : 2));
  }
  s *= h / 3;
  const double t = theta90 ? 3.0 / (16.0 * mur) * s : 0.375 * s;
  return 1.0 / t;
}

TEST(Absor1, TableAgreesWithTheTransmissionOfASphere) {
  for (int row = 0; row < 144; ++row) {
    const double mur = row <= 100 ? row * 0.1 : 10.0 + (row - 100) * 0.5;
    EXPECT_NEAR(node(row, 0) / closed_form_astar(mur, false), 1.0, 1e-3) << "muR " << mur;
    EXPECT_NEAR(node(row, 18) / closed_form_astar(mur, true), 1.0, 1e-3) << "muR " << mur;
  }
}

TEST(Absor1, TableGrowsWithMuRAndFallsWithTheta) {
  for (int row = 1; row < 144; ++row) {
    for (int col = 0; col < 19; ++col) {
      EXPECT_GT(node(row, col), node(row - 1, col)) << row << " " << col;
      if (col > 0) {
        EXPECT_LT(node(row, col), node(row, col - 1)) << row << " " << col;
      }
    }
  }
}

TEST(Absor1, NoAbsorption) {
  for (float theta = 0.0f; theta <= 90.0f; theta += 7.5f) EXPECT_EQ(absor1(0.0f, theta), 1.0f);
}

TEST(Absor1, BilinearBetweenNodes) {
  // muR 1.0 / 1.1 are rows 10 / 11, theta 45 / 50 columns 9 / 10.
  const float mean = (node(10, 9) + node(10, 10) + node(11, 9) + node(11, 10)) / 4;
  EXPECT_NEAR(absor1(1.05f, 47.5f), mean, 1e-5 * mean);
  // Step 0.5 above muR = 10: rows 10.0 (100) and 10.5 (101).
  EXPECT_NEAR(absor1(10.2f, 20.0f), node(100, 4) + 0.4f * (node(101, 4) - node(100, 4)),
              1e-5 * node(100, 4));
  // Rows 31.0 (142) and 31.5 (143).
  EXPECT_NEAR(absor1(31.4f, 20.0f), node(142, 4) + 0.8f * (node(143, 4) - node(142, 4)),
              1e-5 * node(142, 4));
  // Just below muR = 10 the step is still 0.1: rows 9.9 (99) and 10.0 (100).
  EXPECT_NEAR(absor1(9.95f, 0.0f), (node(99, 0) + node(100, 0)) / 2, 1e-5 * node(100, 0));
}

TEST(Absor1, BordersOfTheTable) {
  // muR = 31.5 is the last row; beyond it the last row is kept.
  EXPECT_FLOAT_EQ(absor1(31.5f, 45.0f), 211.4f);
  EXPECT_FLOAT_EQ(absor1(31.5f, 47.5f), (211.4f + node(143, 10)) / 2);
  EXPECT_FLOAT_EQ(absor1(31.6f, 45.0f), 211.4f);
  EXPECT_FLOAT_EQ(absor1(1000.0f, 90.0f), 84.01f);
  // theta = 90 is the last column, interpolated in muR only.
  EXPECT_FLOAT_EQ(absor1(1.05f, 90.0f), (node(10, 18) + node(11, 18)) / 2);
  EXPECT_NEAR(absor1(1.0f, 89.99f), 3.008f, 1e-4);
  EXPECT_FLOAT_EQ(absor1(1.0f, 95.0f), 3.008f);
  EXPECT_FLOAT_EQ(absor1(-0.5f, 30.0f), 1.0f);
  EXPECT_TRUE(std::isnan(absor1(NAN, 30.0f)));
  EXPECT_TRUE(std::isnan(absor1(1.0f, NAN)));
}

}  // namespace
}  // namespace talvo
