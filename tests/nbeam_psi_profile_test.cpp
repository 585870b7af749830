// The three-beam peak of the forbidden Si 2 2 2 at Cu K-alpha1 across its
// event with 3 1 1, as a function of psi: the kernel's psi-scan points
// (beams 0, 2 2 2, 3 1 1, semi-infinite, symmetric Bragg) against the
// profile of an independent numpy implementation of Colella's equations
// (tests/fixtures/gen/gen_nbeam_reference.py, written to
// tests/fixtures/nbeam_si222_psi_profile.txt): the integrated reflectivity
// of each psi, its largest point value and the widths in psi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dynamical/psi_point.h"
#include "nbeam_support.h"

namespace talvo {
namespace {

using dynamical::PsiPoint;
using dynamical::PsiScanCrystal;
using dynamical::Vector3;

struct ProfileRow {
  double psi = 0, r_sigma = 0, r_pi = 0, peak_sigma = 0, peak_pi = 0;
};

struct Profile {
  Vector3 u{}, zero{};
  double k = 0, bragg = 0, low = 0, high = 0, fwhm_sigma = 0, fwhm_pi = 0;
  std::vector<ProfileRow> rows;
};

Profile read_profile() {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/nbeam_si222_psi_profile.txt");
  Profile p;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    if (key == "frame") {
      is >> p.u[0] >> p.u[1] >> p.u[2] >> p.zero[0] >> p.zero[1] >> p.zero[2] >> p.k >> p.bragg;
    } else if (key == "range") {
      is >> p.low >> p.high;
    } else if (key == "psi") {
      ProfileRow r;
      is >> r.psi >> r.r_sigma >> r.r_pi >> r.peak_sigma >> r.peak_pi;
      p.rows.push_back(r);
    } else if (key == "fwhm") {
      is >> p.fwhm_sigma >> p.fwhm_pi;
    }
  }
  return p;
}

const Profile& profile() {
  static const Profile p = read_profile();
  return p;
}

const testing::NBeamReference& reference() {
  static const testing::NBeamReference ref = testing::read_nbeam_reference();
  return ref;
}

// The crystal of the script: its susceptibilities, psi = 0 at the event.
PsiScanCrystal three_beam_crystal() {
  PsiScanCrystal c;
  const double a = 1.0 / testing::kSiliconA;
  c.axes = {Vector3{a, 0, 0}, Vector3{0, a, 0}, Vector3{0, 0, a}};
  c.primary = {2, 2, 2};
  c.frame = dynamical::psi_frame(testing::reciprocal({2, 2, 2}), profile().zero, testing::kCuKAlpha1);
  c.chi = [](const dynamical::Indices& h) { return reference().chi.at({h[0], h[1], h[2]}); };
  c.normal = {-c.frame.u[0], -c.frame.u[1], -c.frame.u[2]};
  return c;
}

std::vector<dynamical::Candidate> three_beams() {
  std::vector<dynamical::Candidate> beams(3);
  beams[0].hkl = {0, 0, 0};
  beams[1].hkl = {2, 2, 2};
  beams[2].hkl = {3, 1, 1};
  return beams;
}

// Full width at half maximum of a single peak sampled at psis, by linear
// interpolation between the samples that bracket the half.
double half_width(const std::vector<double>& psi, const std::vector<double>& v) {
  const int n = static_cast<int>(v.size());
  const int top = static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
  const double half = 0.5 * v[top];
  auto crossing = [&](int step) {
    for (int i = top, j = top + step; j >= 0 && j < n; i = j, j += step) {
      if (v[j] < half && half <= v[i]) return psi[i] + (half - v[i]) * (psi[j] - psi[i]) / (v[j] - v[i]);
    }
    return std::nan("");
  };
  return crossing(1) - crossing(-1);
}

// The kernel's frame and rocking window are the script's (the same
// geometry from the same wavelength and |H|, the same window rule).
TEST(NBeamPsiProfile, FrameAndWindowAreTheScripts) {
  const Profile& p = profile();
  ASSERT_EQ(p.rows.size(), 37u);
  const PsiScanCrystal c = three_beam_crystal();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(c.frame.u[i], p.u[i], 1e-15);
    EXPECT_NEAR(c.frame.zero[i], p.zero[i], 1e-14);
  }
  EXPECT_NEAR(c.frame.k, p.k, 1e-15);
  EXPECT_NEAR(c.frame.bragg, p.bragg, 1e-14);
  const std::array<double, 2> range = dynamical::rocking_range(c);
  EXPECT_NEAR(range[0], p.low, 1e-15);
  EXPECT_NEAR(range[1], p.high, 1e-15);
}

// At every psi across the event the kernel's integrated reflectivity of
// the forbidden primary equals the script's (Simpson's rule on a 0.05
// microradian grid, which halving the step changes by 1e-6 relative or less)
// within 1e-5 relative; the largest point value met by the quadrature is
// not above the grid's (which lies at most 7e-4 below the true maximum)
// and at most 1 % below it (the quadrature samples the narrow peak in dtheta
// less densely); the profiles' widths in psi agree within 1e-3.
TEST(NBeamPsiProfile, ThreeBeamPeakOfSi222MatchesTheIndependentScript) {
  const Profile& p = profile();
  const PsiScanCrystal c = three_beam_crystal();
  std::vector<double> psis, sig, pi;
  for (const ProfileRow& row : p.rows) {
    const PsiPoint pt = dynamical::dynamical_psi_point(c, row.psi, three_beams());
    ASSERT_EQ(pt.status, dynamical::NBeamStatus::ok);
    EXPECT_TRUE(pt.converged) << row.psi;
    EXPECT_NEAR(pt.r_sigma, row.r_sigma, 1e-5 * row.r_sigma) << "psi " << row.psi;
    EXPECT_NEAR(pt.r_pi, row.r_pi, 1e-5 * row.r_pi) << "psi " << row.psi;
    for (const auto& [mine, theirs] : {std::pair{pt.peak_sigma, row.peak_sigma}, std::pair{pt.peak_pi, row.peak_pi}}) {
      EXPECT_LE(mine, theirs * (1.0 + 1e-3)) << "psi " << row.psi;
      EXPECT_GE(mine, theirs * (1.0 - 1e-2)) << "psi " << row.psi;
    }
    psis.push_back(row.psi);
    sig.push_back(pt.r_sigma);
    pi.push_back(pt.r_pi);
  }
  EXPECT_NEAR(half_width(psis, sig), p.fwhm_sigma, 1e-3 * p.fwhm_sigma);
  EXPECT_NEAR(half_width(psis, pi), p.fwhm_pi, 1e-3 * p.fwhm_pi);
  // the peak of the profile: a few microradians of integrated reflectivity
  // where chi_222 alone gives none
  EXPECT_GT(*std::max_element(sig.begin(), sig.end()), 8e-6);
}

}  // namespace
}  // namespace talvo
