// The lean of a dynamical profile turned over by the sign of the detour's
// polarization factor: GaAs 2 0 0 at 1.125 A (11.02 keV), where the pi
// factor of the detours through 6 4 -2 and -4 4 -2 is negative.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "driver/dynamical_scan.h"
#include "kernel/dynamical/psi_point.h"
#include "nbeam_support.h"
#include "talvo/deck.hpp"
#include "talvo/deck_edit.hpp"

namespace talvo {
namespace {

using dynamical::Indices;
using dynamical::PsiPoint;

constexpr double kDeg = std::numbers::pi / 180.0;

// The run's crystal of the GaAs example edited to `wavelength` (f', f''
// of Ga and As at its energy, Cromer-Liberman).
DynamicalRun gaas_run(double wavelength, intensity_data& d) {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/examples/gaas200_sync.deck");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DeckEdits edits;
  edits.wavelength = wavelength;
  const Deck deck = edit_deck(deck_from_text(text), edits);
  EXPECT_TRUE(testing::read_crystal(d, deck.text));
  return dynamical_run(d);
}

// The primary's sigma and pi integrals at psi (degrees) in the three-beam
// problem of the origin, 2 0 0 and g alone.
PsiPoint three_beam_point(const DynamicalRun& run, double psi, const Indices& g) {
  std::vector<dynamical::Candidate> beams = dynamical::psi_beams(run.crystal, (psi - run.psid) * kDeg);
  std::erase_if(beams, [&](const dynamical::Candidate& c) {
    return !(c.hkl == Indices{0, 0, 0} || c.hkl == Indices{2, 0, 0} || c.hkl == g);
  });
  EXPECT_EQ(beams.size(), 3u) << psi;
  return dynamical::dynamical_psi_point(run.crystal, (psi - run.psid) * kDeg, std::move(beams));
}

// The detour's pi factor relative to the direct wave's, at psi (degrees)
// with the primary at its Bragg angle: (pi_0 . pi_H - (pi_0 . u_G)(pi_H . u_G))
// / cos 2theta_H, u the unit vectors of k0, k0 + H and k0 + G, sigma normal
// to the plane of k0 and k0 + H, pi = u x sigma; and the sigma factor
// 1 - (sigma . u_G)^2.
std::array<double, 2> detour_factors(const DynamicalRun& run, double psi, const Indices& g) {
  using testing::cross3;
  using testing::dot3;
  using testing::unit;
  const dynamical::PsiFrame& f = run.crystal.frame;
  const dynamical::Vector3 k0 = dynamical::psi_incidence(f, (psi - run.psid) * kDeg, 0.0);
  const dynamical::Vector3 h = dynamical::reciprocal_vector(run.crystal.axes, {2, 0, 0});
  const dynamical::Vector3 gv = dynamical::reciprocal_vector(run.crystal.axes, g);
  const dynamical::Vector3 u0 = unit(k0), uh = unit({k0[0] + h[0], k0[1] + h[1], k0[2] + h[2]});
  const dynamical::Vector3 ug = unit({k0[0] + gv[0], k0[1] + gv[1], k0[2] + gv[2]});
  const dynamical::Vector3 sigma = unit(cross3(u0, uh));
  const dynamical::Vector3 pi0 = cross3(u0, sigma), pih = cross3(uh, sigma);
  const double p = dot3(pi0, pih) - dot3(pi0, ug) * dot3(pih, ug);
  return {p / std::cos(2.0 * f.bragg), 1.0 - dot3(sigma, ug) * dot3(sigma, ug)};
}

// cos of the triplet phase phi(F_G) + phi(F_{H-G}) - phi(F_H); with
// chi = -r_e lambda^2 conj(F) / (pi V) the phases of chi give pi - phi.
double cos_triplet_phase(const DynamicalRun& run, const Indices& g) {
  const auto& chi = run.crystal.chi;
  const double phase = std::arg(chi(g)) + std::arg(chi({2 - g[0], -g[1], -g[2]})) - std::arg(chi({2, 0, 0}));
  return -std::cos(phase);
}

// GaAs 2 0 0 at 1.125 A: the detour through g = -4 4 -2 (coupling 6 -4 2;
// its mirror 6 4 -2 meets the sphere at the same psi) leaves within 9
// degrees of -H, inside the cone where the pi factor turns negative
// (docs/dynamical.md): -0.032 of cos 2theta_H, while the sigma factor is
// 0.998; the triplet phase is 19.8 degrees (cos 0.94).  In the three-beam
// problem of 0, 2 0 0 and g alone (in the full scan stronger events lie
// within a few hundredths of a degree: near 29.21 the detour 4 8 -4 lowers
// the sigma integral from 1.31 to 0.38 microradians), the difference of the primary's integral at the event +- o,
// o = 0.03 to 0.24 degrees where the antisymmetric part of the
// interference (falling as 1/o) outweighs the symmetric part (1/o^2):
// at the o-i event (psi 23.918) sigma is higher above the event (o times
// the difference: 0.0032, 0.0064, 0.0071, 0.0072 microradian degrees), as
// o-i with cos phi > 0 gives, and pi higher below (-0.00039 at every o: the
// 1/o of the interference alone): the negative pi factor turns the side
// over.  The i-o event of the same g (psi 29.213) mirrors both.
TEST(DynamicalPolarization, NegativePiFactorTurnsTheLeanOver) {
  auto d = std::make_unique<intensity_data>();
  const DynamicalRun run = gaas_run(1.125, *d);
  const Indices g = {-4, 4, -2};
  EXPECT_GT(cos_triplet_phase(run, g), 0.5);
  struct Case {
    double psi;           // the event (the event search's, BASE.events.csv at 1.125 A)
    double above_sigma;   // +1: the sigma profile higher above the event (o-i, cos phi > 0)
  };
  for (const Case& c : {Case{23.917562, 1.0}, Case{29.21254, -1.0}}) {
    const std::array<double, 2> factors = detour_factors(run, c.psi, g);
    EXPECT_NEAR(factors[0], -0.032, 0.002) << c.psi;
    EXPECT_GT(factors[1], 0.99) << c.psi;
    std::vector<double> pi_law;
    for (const double o : {0.03, 0.06, 0.12, 0.24}) {
      const PsiPoint above = three_beam_point(run, c.psi + o, g), below = three_beam_point(run, c.psi - o, g);
      const double sigma = (above.r_sigma - below.r_sigma) * 1e6, pi = (above.r_pi - below.r_pi) * 1e6;
      EXPECT_GT(sigma * c.above_sigma, 0.0) << c.psi << " +- " << o << ": sigma " << sigma;
      EXPECT_LT(pi * c.above_sigma, 0.0) << c.psi << " +- " << o << ": pi " << pi;
      pi_law.push_back(o * pi);
    }
    // the interference's 1/o: o times the difference the same within 10 %
    for (const double x : pi_law) EXPECT_NEAR(x, pi_law.back(), 0.1 * std::fabs(pi_law.back())) << c.psi;
    EXPECT_GT(std::fabs(pi_law.back()), 1e-4) << c.psi;   // microradian degrees: resolved
  }
}

}  // namespace
}  // namespace talvo
