// The atomic scattering factor f0 and its two forms.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/f0.h"
#include "kernel/upform.h"
#include "structure_test_support.h"

namespace talvo {
namespace {

std::array<float, 14> row_of(const char* name) {
  intensity_data d;
  testing::size_record(d, 1, 1);
  int nor = 0;
  upform(d, name, 0, nor);
  EXPECT_EQ(d.errflag, 0);
  return d.formfa[0];
}

double gaussians(const std::array<float, 14>& c, double s) {
  double f = c[8];
  for (int i = 0; i < 4; ++i) f += c[2 * i] * std::exp(-c[2 * i + 1] * s * s);
  return f;
}

double high_angle(const std::array<float, 14>& c, double s) {
  return std::exp(c[9] + c[10] * s + 0.1 * c[11] * s * s + 0.01 * c[12] * s * s * s);
}

TEST(F0, AtZeroTheSumOfTheCoefficients) {
  const std::array<float, 14> c = row_of("Fe  ");
  EXPECT_EQ(f0(c, 0.0f), c[0] + c[2] + c[4] + c[6] + c[8]);
  EXPECT_NEAR(f0(c, 0.0f), 26.0f, 0.01f);
}

TEST(F0, TheTwoFormsMeetAtTheLimit) {
  const std::array<float, 14> c = row_of("C   ");
  EXPECT_NEAR(f0(c, 2.0f), 0.379f, 0.0005f);      // last point of the Gaussian form
  EXPECT_NEAR(f0(c, 2.0001f), 0.372f, 0.0005f);   // first point of the high-angle form
}

// "O1-" has the limit 1.5: s = 1.6 lies in the high-angle form, while "O"
// still uses its Gaussians there.
TEST(F0, FormChosenByTheLimitOfTheType) {
  const std::array<float, 14> ion = row_of("O1- ");
  const std::array<float, 14> atom = row_of("O   ");
  EXPECT_NEAR(f0(ion, 1.6f), high_angle(ion, 1.6f), 1e-6);
  EXPECT_GT(std::abs(high_angle(ion, 1.6f) - gaussians(ion, 1.6f)), 0.01);
  EXPECT_NEAR(f0(ion, 1.5f), gaussians(ion, 1.5f), 1e-5);
  EXPECT_NEAR(f0(atom, 1.6f), gaussians(atom, 1.6f), 1e-6);
  EXPECT_GT(std::abs(high_angle(atom, 1.6f) - gaussians(atom, 1.6f)), 0.001);
}

TEST(F0, HydrogenVanishesAboveItsLimit) {
  const std::array<float, 14> c = row_of("H   ");
  EXPECT_NEAR(f0(c, 0.0f), 1.0f, 0.001f);
  EXPECT_LT(f0(c, 2.5f), 1e-30f);
}

TEST(F0, RunRecordOverloadUsesTheTypesRow) {
  intensity_data d;
  testing::size_record(d, 2, 1);
  int nor = 0;
  upform(d, "C   ", 0, nor);
  upform(d, "Cf  ", 1, nor);
  EXPECT_EQ(f0(d, 1, 0.5f), f0(d.formfa[1], 0.5f));
  EXPECT_NEAR(f0(d, 1, 0.0f), 98.0f, 0.05f);
}

}  // namespace
}  // namespace talvo
