// The least-squares toolkit of indexing against closed formulas: the
// weighted straight line, a singular system, correlations, central
// differences and the robust scatter of outliers.
#include "indexing/least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvo {
namespace {

// y = a + b x by weighted least squares from a = b = 0: one Gauss-Newton
// step is the solution, with the closed formulas of the straight line.
TEST(LeastSquares, OneStepFitsAStraightLineAsTheClosedFormulas) {
  const std::vector<double> x = {0.0, 1.0, 2.5, 4.0, 7.0};
  const std::vector<double> y = {1.1, 2.9, 6.2, 9.1, 14.8};
  const std::vector<double> s = {0.1, 0.2, 0.1, 0.3, 0.2};
  NormalEquations eq(2);
  double sw = 0, swx = 0, swxx = 0, swy = 0, swxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 1 / (s[i] * s[i]);
    eq.add({1.0, x[i]}, y[i], w);
    sw += w;
    swx += w * x[i];
    swxx += w * x[i] * x[i];
    swy += w * y[i];
    swxy += w * x[i] * y[i];
  }
  const double det = sw * swxx - swx * swx;
  const LeastSquaresStep step = solve_normal_equations(eq);
  ASSERT_TRUE(step.solved);
  EXPECT_NEAR(step.step[0], (swxx * swy - swx * swxy) / det, 1e-12);
  EXPECT_NEAR(step.step[1], (sw * swxy - swx * swy) / det, 1e-12);
  EXPECT_NEAR(step.covariance[0][0], swxx / det, 1e-15);
  EXPECT_NEAR(step.covariance[1][1], sw / det, 1e-15);
  EXPECT_NEAR(step.covariance[0][1], -swx / det, 1e-15);
  EXPECT_NEAR(step.covariance[1][0], -swx / det, 1e-15);
  EXPECT_EQ(eq.count, 5);
  double chi2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) chi2 += y[i] * y[i] / (s[i] * s[i]);
  EXPECT_NEAR(eq.chi2, chi2, 1e-9 * chi2);   // the residuals at the start
  const auto rho = correlations(step.covariance);
  EXPECT_NEAR(rho[0][1], -swx / std::sqrt(swxx * sw), 1e-12);
  EXPECT_DOUBLE_EQ(rho[0][0], 1.0);
  EXPECT_NEAR(uncertainty(step.covariance, 1, 4.0), 2 * std::sqrt(sw / det), 1e-15);
}

// Parameters the observations cannot tell apart, a held parameter, and
// values of no number: no step where there is none to take.
TEST(LeastSquares, ASingularOrUndefinedSystemIsNotSolvedAndAHeldParameterStays) {
  NormalEquations same(2);
  for (double r : {1.0, 2.0, 3.0}) same.add({2.0, 2.0}, r, 1.0);
  EXPECT_FALSE(solve_normal_equations(same).solved);

  NormalEquations held(3);
  for (double x : {1.0, 2.0, 3.0}) held.add({1.0, x, 0.0}, 2 * x, 1.0);
  held.hold(2);
  const LeastSquaresStep s = solve_normal_equations(held);
  ASSERT_TRUE(s.solved);
  EXPECT_NEAR(s.step[0], 0.0, 1e-12);
  EXPECT_NEAR(s.step[1], 2.0, 1e-12);
  EXPECT_EQ(s.step[2], 0.0);

  NormalEquations undefined(1);
  undefined.add({std::nan("")}, 1.0, 1.0);
  EXPECT_FALSE(solve_normal_equations(undefined).solved);
  EXPECT_FALSE(solve_normal_equations(NormalEquations(1)).solved);
}

TEST(LeastSquares, CentralDifferencesAreExactForAQuadraticAndFailWithTheModel) {
  // f = (x0^2 x1, 3 x0 + x1^2): d/dx0 = (2 x0 x1, 3), d/dx1 = (x0^2, 2 x1).
  const ModelValues f = [](const std::vector<double>& x, std::vector<double>& v) {
    v = {x[0] * x[0] * x[1], 3 * x[0] + x[1] * x[1]};
    return true;
  };
  std::vector<double> d;
  ASSERT_TRUE(central_difference(f, {1.5, -2.0}, 0, 0.25, d));
  EXPECT_NEAR(d[0], 2 * 1.5 * -2.0, 1e-12);
  EXPECT_NEAR(d[1], 3.0, 1e-12);
  ASSERT_TRUE(central_difference(f, {1.5, -2.0}, 1, 0.25, d));
  EXPECT_NEAR(d[0], 1.5 * 1.5, 1e-12);
  EXPECT_NEAR(d[1], -4.0, 1e-12);
  const ModelValues positive_only = [](const std::vector<double>& x, std::vector<double>& v) {
    v = {std::sqrt(x[0])};
    return x[0] > 0;
  };
  EXPECT_FALSE(central_difference(positive_only, {0.1}, 0, 0.2, d));
}

TEST(LeastSquares, TheRobustScatterIsTheMedianOverItsNormalValueAndAtLeastOne) {
  struct Case {
    std::vector<double> z2;
    double scatter;
  };
  const std::vector<Case> cases = {
      {{}, 1.0},                                  // nothing to judge by
      {{0.1, 0.2, 0.3}, 1.0},                     // tighter than the errors: 1
      {{4.55, 0.1, 1000.0, 9.1, 2.0}, 4.55 / 0.455},   // the outlier does not widen it
      {{9.1, 4.55}, 9.1 / 0.455},                 // an even count: the upper middle
  };
  for (const Case& c : cases) EXPECT_NEAR(robust_scatter(c.z2), c.scatter, 1e-12) << c.z2.size();
}

TEST(LeastSquares, TheVarianceScaleIsTheChiSquarePerDegreeOfFreedomAboveOne) {
  EXPECT_DOUBLE_EQ(variance_scale(30.0, 12, 2), 3.0);
  EXPECT_DOUBLE_EQ(variance_scale(5.0, 12, 2), 1.0);
  EXPECT_DOUBLE_EQ(variance_scale(6.0, 2, 2), 6.0);   // no degree of freedom: as one
}

}  // namespace
}  // namespace talvo
