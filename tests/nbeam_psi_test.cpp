// Dynamical psi-scan points of silicon at Cu K-alpha1 with the program's own
// susceptibilities: the incidence of a psi and its rocking, the adaptive
// integral against a dense fixed grid, the rule of the beams (more beams
// than it takes change nothing), and the crystal's symmetry (a three-fold
// axis and a mirror through the primary give equal points).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>
#include <algorithm>

#include "kernel/dynamical/psi_point.h"
#include "kernel/dynamical/rocking_integral.h"
#include "nbeam_support.h"

namespace talvo {
namespace {

using dynamical::Complex;
using dynamical::PsiPoint;
using dynamical::PsiScanCrystal;
using dynamical::Vector3;
using testing::Hkl;

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

testing::SiliconChi& silicon() {
  static testing::SiliconChi chi;
  return chi;
}

// Si with primary hkl, psi = 0 along `zero`, symmetric Bragg case,
// semi-infinite crystal.
PsiScanCrystal crystal(const Hkl& primary, const Vector3& zero) {
  PsiScanCrystal c;
  c.axes = {Vector3{1 / testing::kSiliconA, 0, 0}, Vector3{0, 1 / testing::kSiliconA, 0},
            Vector3{0, 0, 1 / testing::kSiliconA}};
  c.primary = {primary[0], primary[1], primary[2]};
  const Vector3 hp = testing::reciprocal(primary);
  c.frame = dynamical::psi_frame(hp, zero, testing::SiliconChi::kLambda);
  c.chi = [](const dynamical::Indices& h) { return silicon()({h[0], h[1], h[2]}); };
  c.normal = {-c.frame.u[0], -c.frame.u[1], -c.frame.u[2]};
  return c;
}

// The first psi from `from` (degrees, in steps of `step`) with more than
// two beams.
double first_event(const PsiScanCrystal& c, double from, double step) {
  const std::array<double, 2> range = dynamical::rocking_range(c);
  const double low = range[0], high = range[1];
  for (double psi = from; psi < from + 360.0; psi += step) {
    const Vector3 k0 = dynamical::psi_incidence(c.frame, psi * kDeg, 0.0);
    const auto choice = dynamical::select_beams(k0, c.axes, c.primary,
                                                {dynamical::rocking_axis(c.frame, psi * kDeg), low, high}, c.chi,
                                                c.rule);
    if (choice.beams.size() > 2) return psi;
  }
  return NAN;
}

// The psi (degrees, in [0, 360)) at which the secondary point g comes
// closest to the sphere with the incidence at the centre of the rocking
// range: a scan of the circle, then a finer one about its best point.
double event_of(const PsiScanCrystal& c, const Hkl& g) {
  const std::array<double, 2> range = dynamical::rocking_range(c);
  const double low = range[0], high = range[1];
  const Vector3 gv = testing::reciprocal(g);
  auto excitation = [&](double psi) {
    const Vector3 k0 = dynamical::psi_incidence(c.frame, psi * kDeg, 0.5 * (low + high));
    return std::fabs(2.0 * testing::dot3(k0, gv) + testing::dot3(gv, gv));
  };
  double best = 0.0;
  for (double psi = 0.0; psi < 360.0; psi += 0.01) best = excitation(psi) < excitation(best) ? psi : best;
  const double coarse = best;
  for (double psi = coarse - 0.02; psi < coarse + 0.02; psi += 1e-6) best = excitation(psi) < excitation(best) ? psi : best;
  return best;
}

TEST(NBeamPsi, IncidenceOfAPsiAndItsRocking) {
  ASSERT_TRUE(silicon().ok());
  const PsiScanCrystal c = crystal({2, 2, 2}, {1, -1, 0});
  const Vector3 hp = testing::reciprocal({2, 2, 2});
  for (const double psi : {-170.0, -33.0, 0.0, 12.5, 90.0, 179.0}) {
    const Vector3 k0 = dynamical::psi_incidence(c.frame, psi * kDeg, 0.0);
    const Vector3 kh = {k0[0] + hp[0], k0[1] + hp[1], k0[2] + hp[2]};
    EXPECT_NEAR(std::sqrt(testing::dot3(k0, k0)) * testing::SiliconChi::kLambda, 1.0, 1e-14);
    EXPECT_NEAR(std::sqrt(testing::dot3(kh, kh)) * testing::SiliconChi::kLambda, 1.0, 1e-14);   // Bragg
    // the Ewald sphere's centre -k0 lies at azimuth psi about Hp
    const double across = -testing::dot3(k0, c.frame.ninety), along = -testing::dot3(k0, c.frame.zero);
    EXPECT_NEAR(std::remainder(std::atan2(across, along) - psi * kDeg, 2 * kPi), 0.0, 1e-12);
    for (const double d : {-3e-4, 2e-5, 1e-3}) {
      const Vector3 a = dynamical::turned(k0, dynamical::rocking_axis(c.frame, psi * kDeg), d);
      const Vector3 b = dynamical::psi_incidence(c.frame, psi * kDeg, d);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-15);
    }
  }
}

// The adaptive integral equals Simpson's rule on 100001 points of the same
// curve to 1e-6, far from events (two beams) and at an event (three or more).
TEST(NBeamPsi, RockingIntegralMeetsItsTolerance) {
  ASSERT_TRUE(silicon().ok());
  const PsiScanCrystal c = crystal({1, 1, 1}, {1, -1, 0});
  const double event = first_event(c, 0.0, 0.05);
  ASSERT_TRUE(std::isfinite(event));
  for (const double psi : {event - 20.0, event}) {
    const PsiPoint p = dynamical::dynamical_psi_point(c, psi * kDeg);
    ASSERT_TRUE(p.converged);
    EXPECT_EQ(p.beams.size() > 2, psi == event);
    dynamical::NBeamProblem problem = dynamical::beam_problem({}, c.axes, p.beams, c.chi, c.normal, c.thickness);
    const Vector3 k0 = dynamical::psi_incidence(c.frame, psi * kDeg, 0.0);
    const Vector3 axis = dynamical::rocking_axis(c.frame, psi * kDeg);
    const int n = 100000;
    const double h = (p.high - p.low) / n;
    // Simpson's sums of the primary's sigma and pi curves and of every
    // secondary's flux for sigma incidence, from the same solutions.
    std::vector<double> simpson(p.beams.size() + 1, 0.0);
    for (int i = 0; i <= n; ++i) {
      problem.k0 = dynamical::turned(k0, axis, p.low + i * h);
      const dynamical::NBeamResult r = dynamical::solve_nbeam(problem);
      const double w = (i == 0 || i == n ? 1.0 : (i % 2 ? 4.0 : 2.0)) * h / 3.0;
      simpson[0] += w * r.beams[1].reflected_pi;
      for (std::size_t b = 1; b < p.beams.size(); ++b)
        simpson[b] += w * (r.beams[b].reflected_sigma + r.beams[b].transmitted_sigma);
    }
    EXPECT_NEAR(p.r_sigma / simpson[1], 1.0, 1e-6) << "psi " << psi << ": " << p.beams.size() << " beams";
    EXPECT_NEAR(p.r_pi / simpson[0], 1.0, 1e-6) << "psi " << psi;
    for (std::size_t b = 2; b < p.beams.size(); ++b)
      EXPECT_NEAR(p.secondary[b - 2][0], simpson[b], 1e-6 * std::max(simpson[b], (p.high - p.low) * 1e-6))
          << "psi " << psi << ", beam " << b;
  }
}

// Several curves integrated over one subdivision: each meets its own
// tolerance against its closed integral, a narrow peak, a broad one off the
// centre, a step's smooth edge and a curve near zero (held to the absolute
// tolerance), with and without pieces given to start from.
TEST(NBeamPsi, CurvesOfOneSubdivisionMeetTheirTolerances) {
  const double low = -2e-4, high = 3e-4, w1 = 1e-6, w2 = 4e-5, x2 = 7e-5, edge = 2e-6;
  auto curves = [&](double x, std::vector<double>& v) {
    v[0] = 1.0 / (1.0 + (x / w1) * (x / w1));
    v[1] = 0.3 / (1.0 + ((x - x2) / w2) * ((x - x2) / w2));
    v[2] = 0.5 * (1.0 + std::tanh(x / edge));
    v[3] = 1e-15 * std::exp(-x * x / (w2 * w2));
  };
  const std::vector<double> exact = {
      w1 * (std::atan(high / w1) - std::atan(low / w1)),
      0.3 * w2 * (std::atan((high - x2) / w2) - std::atan((low - x2) / w2)),
      0.5 * (high - low) + 0.5 * edge * (std::log(std::cosh(high / edge)) - std::log(std::cosh(low / edge))),
      1e-15 * w2 * std::sqrt(kPi) / 2.0 * (std::erf(high / w2) - std::erf(low / w2))};
  const double scale = (high - low) * 1e-6;
  for (const std::vector<double>& cuts : {std::vector<double>{}, std::vector<double>{-1e-5, 0.0, 1e-5, 1e-4}}) {
    const dynamical::RockingIntegrals r = dynamical::integrate_rocking_curves(curves, 4, low, high, 1e-6, scale, cuts);
    ASSERT_TRUE(r.converged);
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_NEAR(r.value[c], exact[c], 1e-6 * std::max(exact[c], scale)) << "curve " << c;
      EXPECT_LE(r.error[c], 1e-6 * std::max(std::fabs(r.value[c]), scale)) << "curve " << c;
    }
  }
}

// The rule of the beams: at the events 1 1 1 / 2 2 0 and 2 2 2 / 3 1 1 (both
// with an allowed coupling reflection), taking the next
// three points beyond the rule as well changes the integrated reflectivity
// by less than 1e-3 of itself.
TEST(NBeamPsi, PointsBeyondTheRuleChangeLittle) {
  ASSERT_TRUE(silicon().ok());
  for (const auto& [primary, secondary] : {std::pair{Hkl{1, 1, 1}, Hkl{2, 2, 0}}, std::pair{Hkl{2, 2, 2}, Hkl{3, 1, 1}}}) {
    PsiScanCrystal c = crystal(primary, {1, -1, 0});
    const double event = event_of(c, secondary);
    ASSERT_TRUE(std::isfinite(event));
    const PsiPoint rule = dynamical::dynamical_psi_point(c, event * kDeg);
    c.extra_beams = 3;
    const PsiPoint more = dynamical::dynamical_psi_point(c, event * kDeg);
    ASSERT_TRUE(rule.converged && more.converged);
    EXPECT_GT(more.beams.size(), rule.beams.size());
    EXPECT_GT(rule.r_sigma, 1e-7);   // 0.1 microradian
    EXPECT_NEAR(more.r_sigma / rule.r_sigma, 1.0, 1e-3) << rule.beams.size() << " and " << more.beams.size();
    EXPECT_NEAR(more.r_pi / rule.r_pi, 1.0, 1e-3) << rule.beams.size() << " and " << more.beams.size();
  }
}

// Si 2 2 2 lies on a three-fold axis and on the mirror x = y: an event and its
// images under the axis (psi + 120 degrees, as the frame turns) and the
// mirror (psi to 180 - psi: the mirror keeps Hp and the direction of psi = 90
// and reverses psi = 0) give the same point to 1e-9.
TEST(NBeamPsi, SymmetricEventsGiveEqualPoints) {
  ASSERT_TRUE(silicon().ok());
  const PsiScanCrystal c = crystal({2, 2, 2}, {1, -1, 0});
  const double event = event_of(c, {3, 1, 1}) + 0.0003;
  // the three-fold axis takes (x, y, z) to (z, x, y): psi = 0 to the azimuth of (0, 1, -1)
  const Vector3 image = testing::unit({0, 1, -1});
  const double turn = std::atan2(testing::dot3(image, c.frame.ninety), testing::dot3(image, c.frame.zero));
  const PsiPoint p = dynamical::dynamical_psi_point(c, event * kDeg);
  const PsiPoint rotated = dynamical::dynamical_psi_point(c, event * kDeg + turn);
  const PsiPoint mirrored = dynamical::dynamical_psi_point(c, kPi - event * kDeg);
  ASSERT_GT(p.beams.size(), 2u);
  for (const PsiPoint* q : {&rotated, &mirrored}) {
    EXPECT_EQ(q->beams.size(), p.beams.size());
    EXPECT_NEAR(q->r_sigma, p.r_sigma, 1e-9 * p.r_sigma);
    EXPECT_NEAR(q->r_pi, p.r_pi, 1e-9 * p.r_pi);
    EXPECT_NEAR(q->peak_sigma, p.peak_sigma, 1e-9 * p.peak_sigma);
  }
}

}  // namespace
}  // namespace talvo
