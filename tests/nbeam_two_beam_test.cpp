// The N-beam solver with two beams against the closed formulas of the
// two-beam dynamical theory (Darwin-Prins and Zachariasen, the same chi):
// rocking curves and integrals of semi-infinite crystals, Darwin's total
// reflection and integrated reflectivity, the kinematic limit of a thin
// plate, the Pendelloesung of a symmetric Laue plate, a thick absorbing
// plate, and Fresnel's specular reflection at grazing incidence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "nbeam_support.h"

namespace talvo {
namespace {

using dynamical::Complex;
using dynamical::NBeamProblem;
using dynamical::NBeamResult;
using dynamical::NBeamStatus;
using dynamical::Vector3;
using testing::Hkl;
using testing::TwoBeam;

constexpr double kPi = std::numbers::pi;

const testing::NBeamReference& reference() {
  static const testing::NBeamReference ref = testing::read_nbeam_reference();
  return ref;
}

Complex chi_of(const Hkl& h) { return reference().chi.at(h); }

Hkl minus(const Hkl& h) { return {-h[0], -h[1], -h[2]}; }

// The two susceptibilities of h and -h, without absorption where asked
// (the Hermitian part).
struct Pair {
  Complex chi0, h, hbar;
};

Pair chis(const Hkl& r, bool absorbing) {
  Pair p{chi_of({0, 0, 0}), chi_of(r), chi_of(minus(r))};
  if (!absorbing) p = {Complex(p.chi0.real(), 0.0), 0.5 * (p.h + std::conj(p.hbar)), 0.5 * (p.hbar + std::conj(p.h))};
  return p;
}

NBeamProblem two_beam_problem(const TwoBeam& tb, double theta, const Pair& c, const Vector3& normal,
                              double thickness) {
  NBeamProblem p;
  p.k0 = tb.k0(theta);
  p.beams = {{0, 0, 0}, tb.h};
  p.chi = {c.chi0, c.hbar, c.h, c.chi0};
  p.normal = normal;
  p.thickness = thickness;
  return p;
}

double reflected(const NBeamResult& r, std::size_t beam, bool sigma) {
  return sigma ? r.beams[beam].reflected_sigma : r.beams[beam].reflected_pi;
}

double transmitted(const NBeamResult& r, std::size_t beam, bool sigma) {
  return sigma ? r.beams[beam].transmitted_sigma : r.beams[beam].transmitted_pi;
}

// The polarization factor of the pair at this incidence: 1 for sigma,
// cos 2theta for pi.
double polarization(const TwoBeam& tb, double theta, bool sigma) {
  const Vector3 k0 = tb.k0(theta);
  const Vector3 kh = {k0[0] + tb.h[0], k0[1] + tb.h[1], k0[2] + tb.h[2]};
  return sigma ? 1.0 : testing::dot3(testing::unit(k0), testing::unit(kh));
}

// Darwin-Prins / Zachariasen: the reflectivity of a semi-infinite crystal
// in the Bragg case, from the two-beam dispersion linear in the deviation
// (2 gamma0 x - chi0)(alpha + 2 gammah x - chi0) = C^2 chi_h chi_-h.
double darwin_prins(double alpha, double g0, double gh, const Pair& c, double pol) {
  const double b = g0 / gh;
  const Complex p = b * alpha + c.chi0 * (1.0 - b);
  const Complex root = std::sqrt(p * p + 4.0 * b * pol * pol * c.h * c.hbar);
  const Complex u1 = 0.5 * (-p + root), u2 = 0.5 * (-p - root);
  // the wave that decays into the crystal
  const Complex u = ((u1 + c.chi0) / (2.0 * g0)).imag() > ((u2 + c.chi0) / (2.0 * g0)).imag() ? u1 : u2;
  return std::norm(u / (pol * c.hbar)) / std::fabs(b);
}

double alpha_of(const TwoBeam& tb, double theta) {
  return 4.0 * tb.sin_bragg * (tb.sin_bragg - std::sin(theta));
}

// Trapezoidal integral of y over x.
double integral(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (std::size_t i = 1; i < x.size(); ++i) s += 0.5 * (x[i] - x[i - 1]) * (y[i] + y[i - 1]);
  return std::fabs(s);
}

// A grid of eta in [-e, e]: steps of `fine` inside [-core, core], growing
// geometrically outside.
std::vector<double> eta_grid(double core, double fine, double e, int wing_points) {
  std::vector<double> out;
  const double ratio = std::pow(e / core, 1.0 / wing_points);
  for (int i = wing_points; i > 0; --i) out.push_back(-core * std::pow(ratio, i));
  for (double x = -core; x < core; x += fine) out.push_back(x);
  for (int i = 0; i <= wing_points; ++i) out.push_back(core * std::pow(ratio, i));
  return out;
}

struct Case {
  Hkl hkl;
  bool sigma;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Hkl& h = info.param.hkl;
  return "Si" + std::to_string(h[0]) + std::to_string(h[1]) + std::to_string(h[2]) +
         (info.param.sigma ? "Sigma" : "Pi");
}

class SymmetricBragg : public ::testing::TestWithParam<Case> {};

// Semi-infinite crystal with absorption, surface along the planes: the
// rocking curve over +-12 half-widths about its centre and its integral.
TEST_P(SymmetricBragg, RockingCurveIsDarwinPrins) {
  const Case c = GetParam();
  const TwoBeam tb(c.hkl);
  const Pair chi = chis(c.hkl, true);
  const double pol0 = std::fabs(polarization(tb, tb.bragg(), c.sigma));
  const double omega = 2.0 * pol0 * std::abs(chi.h);   // alpha per unit of eta
  std::vector<double> theta, exact, closed;
  for (int i = -2400; i <= 2400; ++i) {
    const double alpha = 2.0 * chi.chi0.real() + omega * i / 200.0;
    const double th = tb.theta_of_alpha(alpha);
    const NBeamResult r = dynamical::solve_nbeam(two_beam_problem(tb, th, chi, tb.down, INFINITY));
    ASSERT_EQ(r.status, NBeamStatus::ok);
    const Vector3 k0 = tb.k0(th);
    const double g0 = testing::dot3(k0, tb.down) / tb.k;
    const double gh = g0 + testing::dot3(tb.h, tb.down) / tb.k;
    theta.push_back(th);
    exact.push_back(reflected(r, 1, c.sigma));
    closed.push_back(darwin_prins(alpha_of(tb, th), g0, gh, chi, polarization(tb, th, c.sigma)));
  }
  const double peak = *std::max_element(closed.begin(), closed.end());
  double worst = 0.0;
  for (std::size_t i = 0; i < exact.size(); ++i) worst = std::max(worst, std::fabs(exact[i] - closed[i]));
  // what the closed formulas neglect: |chi_0| / gamma0^2 (2.5e-4 for 111,
  // 9e-5 for 220, 5e-5 for 400)
  const double neglected = std::abs(chi.chi0) / (tb.sin_bragg * tb.sin_bragg);
  EXPECT_GT(peak, 0.5);
  EXPECT_LT(worst / peak, 3.0 * neglected) << "largest difference " << worst << ", peak " << peak;
  const double ie = integral(theta, exact), ic = integral(theta, closed);
  EXPECT_NEAR(ie / ic, 1.0, 3e-4) << "integrated reflectivity " << ie << " rad, closed " << ic;
}

// Without absorption the crystal reflects everything inside Darwin's
// range (what is missing is the weak specular reflection), and the
// integrated reflectivity in units of eta is Darwin's 8/3.
TEST_P(SymmetricBragg, WithoutAbsorptionDarwinsTotalReflectionAndIntegral) {
  const Case c = GetParam();
  const TwoBeam tb(c.hkl);
  const Pair chi = chis(c.hkl, false);
  const double omega = 2.0 * std::fabs(polarization(tb, tb.bragg(), c.sigma)) * std::abs(chi.h);
  auto at_eta = [&](double eta) {
    const double th = tb.theta_of_alpha(2.0 * chi.chi0.real() + omega * eta);
    const NBeamResult r = dynamical::solve_nbeam(two_beam_problem(tb, th, chi, tb.down, INFINITY));
    EXPECT_EQ(r.status, NBeamStatus::ok);
    return r.status == NBeamStatus::ok ? reflected(r, 1, c.sigma) : 0.0;
  };
  for (double eta = -0.95; eta <= 0.951; eta += 0.05) EXPECT_LT(1.0 - at_eta(eta), 1e-7) << "eta " << eta;
  const double e = 300.0;
  const std::vector<double> eta = eta_grid(4.0, 5e-4, e, 3000);
  std::vector<double> r;
  for (double x : eta) r.push_back(at_eta(x));
  // beyond +-e the curve is 1 / (4 eta^2)
  const double total = integral(eta, r) + 1.0 / (2.0 * e);
  EXPECT_NEAR(total / (8.0 / 3.0), 1.0, 3e-4);
}

INSTANTIATE_TEST_SUITE_P(NBeamTwoBeam, SymmetricBragg,
                         ::testing::Values(Case{{1, 1, 1}, true}, Case{{1, 1, 1}, false}, Case{{2, 2, 0}, true},
                                           Case{{2, 2, 0}, false}, Case{{4, 0, 0}, true},
                                           Case{{4, 0, 0}, false}),
                         case_name);

// A plate without absorption, surface along the planes: Zachariasen's
// integrated reflectivity pi tanh(A) (in units of eta), A = pi t |C chi_h| /
// (lambda gamma0): the kinematic pi A of a thin plate, reduced by tanh(A)/A.
TEST(NBeamTwoBeam, BraggPlateIsKinematicTimesTanhAOverA) {
  struct PlateCase {
    Hkl hkl;
    bool sigma;
    double a;      // the plate's A
    double e;      // eta range
    double fine;   // eta step
  };
  for (const PlateCase& c : {PlateCase{{2, 2, 0}, true, 0.05, 3000.0, 0.1}, PlateCase{{2, 2, 0}, true, 1.0, 600.0, 0.05},
                             PlateCase{{4, 0, 0}, false, 0.3, 1500.0, 0.1}}) {
    const TwoBeam tb(c.hkl);
    const Pair chi = chis(c.hkl, false);
    const double pol = std::fabs(polarization(tb, tb.bragg(), c.sigma));
    const double omega = 2.0 * pol * std::abs(chi.h);
    const double t = c.a * testing::kCuKAlpha1 * tb.sin_bragg / (kPi * pol * std::abs(chi.h));
    std::vector<double> eta, r;
    for (double x = -c.e; x <= c.e; x += c.fine) {
      const double th = tb.theta_of_alpha(2.0 * chi.chi0.real() + omega * x);
      const NBeamResult res = dynamical::solve_nbeam(two_beam_problem(tb, th, chi, tb.down, t));
      ASSERT_EQ(res.status, NBeamStatus::ok);
      eta.push_back(x);
      r.push_back(reflected(res, 1, c.sigma));
    }
    // beyond +-e the curve averages 1 / (2 eta^2)
    const double total = integral(eta, r) + 1.0 / c.e;
    const double kinematic = kPi * c.a;
    EXPECT_NEAR(total / (kinematic * std::tanh(c.a) / c.a), 1.0, 1e-3) << "A = " << c.a;
  }
}

// A plate without absorption with its surface normal to the planes (the
// symmetric Laue case): R_h = sin^2(A sqrt(1 + eta^2)) / (1 + eta^2),
// A = pi t |C chi_h| / (lambda gamma0), and the forward beam has the rest.
TEST(NBeamTwoBeam, SymmetricLauePlateIsPendelloesung) {
  for (const bool sigma : {true, false}) {
    const TwoBeam tb({2, 2, 0});
    const Pair chi = chis({2, 2, 0}, false);
    const double pol = std::fabs(polarization(tb, tb.bragg(), sigma));
    const double omega = 2.0 * pol * std::abs(chi.h);
    for (const double a : {0.8, 2.5, 7.0}) {
      const double t = a * testing::kCuKAlpha1 * std::cos(tb.bragg()) / (kPi * pol * std::abs(chi.h));
      for (const double eta : {-2.5, -0.6, 0.0, 0.4, 1.7}) {
        const double th = tb.theta_of_alpha(omega * eta);
        const NBeamResult res = dynamical::solve_nbeam(two_beam_problem(tb, th, chi, tb.side, t));
        ASSERT_EQ(res.status, NBeamStatus::ok);
        const double gamma0 = testing::dot3(tb.k0(th), tb.side) / tb.k;
        const double at = kPi * t * pol * std::abs(chi.h) / (testing::kCuKAlpha1 * gamma0);
        const double s = std::sin(at * std::sqrt(1.0 + eta * eta));
        const double closed = s * s / (1.0 + eta * eta);
        EXPECT_NEAR(transmitted(res, 1, sigma), closed, 2e-4) << "A " << a << " eta " << eta;
        EXPECT_NEAR(transmitted(res, 0, sigma), 1.0 - closed, 2e-4) << "A " << a << " eta " << eta;
      }
    }
  }
}

// With absorption, a plate 20 absorption lengths thick reflects as the
// semi-infinite crystal does, inside the total-reflection range and out.
// Near the range's edges one wave field is absorbed far less than mu says
// (chi_h'' is close to chi_0'' for 400): there the plate lets through about
// 1e-7 and reflects 1e-7 less.
TEST(NBeamTwoBeam, ThickAbsorbingBraggPlateIsSemiInfinite) {
  const TwoBeam tb({4, 0, 0});
  const Pair chi = chis({4, 0, 0}, true);
  const double mu = 2.0 * kPi * chi.chi0.imag() / testing::kCuKAlpha1;   // 1/A, intensity
  const double omega = 2.0 * std::abs(chi.h);
  for (const double eta : {-6.0, -1.5, -0.9, 0.0, 0.5, 1.0, 1.3, 4.0}) {
    const double th = tb.theta_of_alpha(2.0 * chi.chi0.real() + omega * eta);
    const NBeamResult plate = dynamical::solve_nbeam(two_beam_problem(tb, th, chi, tb.down, 20.0 / mu));
    const NBeamResult bulk = dynamical::solve_nbeam(two_beam_problem(tb, th, chi, tb.down, INFINITY));
    ASSERT_EQ(plate.status, NBeamStatus::ok);
    ASSERT_EQ(bulk.status, NBeamStatus::ok);
    for (const bool sigma : {true, false}) {
      const double r = reflected(bulk, 1, sigma);
      EXPECT_NEAR(reflected(plate, 1, sigma), r, 1e-9 + 1e-6 * r) << "eta " << eta;
      EXPECT_LT(transmitted(plate, 0, sigma), 1e-6);
    }
  }
}

// One beam at grazing incidence: Fresnel's reflectivity |(k0z - kz) /
// (k0z + kz)|^2, kz^2 = k0z^2 + K^2 chi_0, below, at and above the critical
// angle, with absorption; a plate without absorption conserves the flux.
TEST(NBeamTwoBeam, SpecularReflectionIsFresnels) {
  const Complex chi0 = chi_of({0, 0, 0});
  const double k = 1.0 / testing::kCuKAlpha1;
  for (const double glancing : {1e-3, 3e-3, std::sqrt(-chi0.real()), 5e-3, 2e-2}) {
    NBeamProblem p;
    p.k0 = {k * std::cos(glancing), 0.0, k * std::sin(glancing)};
    p.beams = {{0, 0, 0}};
    p.chi = {chi0};
    p.normal = {0, 0, 1};
    const NBeamResult r = dynamical::solve_nbeam(p);
    ASSERT_EQ(r.status, NBeamStatus::ok);
    const double kz0 = p.k0[2];
    const Complex kz = std::sqrt(kz0 * kz0 + k * k * chi0);
    const double fresnel = std::norm((kz0 - kz) / (kz0 + kz));
    EXPECT_NEAR(r.beams[0].reflected_sigma, fresnel, 1e-12 + 1e-9 * fresnel) << glancing;
    EXPECT_NEAR(r.beams[0].reflected_pi, fresnel, 1e-12 + 1e-9 * fresnel) << glancing;
    p.chi = {Complex(chi0.real(), 0.0)};
    p.thickness = 2000.0;
    const NBeamResult plate = dynamical::solve_nbeam(p);
    ASSERT_EQ(plate.status, NBeamStatus::ok);
    EXPECT_NEAR(plate.beams[0].reflected_sigma + plate.beams[0].transmitted_sigma, 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace talvo
