// The N-beam solver beyond two beams: the three-beam case of the forbidden
// Si 2 2 2 at Cu K-alpha1 (secondary 3 1 1, coupling -1 1 1) against an
// independent numpy implementation (tests/fixtures/gen/gen_nbeam_reference.py),
// the conservation of energy without absorption (three beams, grazing
// incidence and grazing exit, specular reflection included), the
// susceptibilities from the program's own structure factors, and the
// refusals of problems without a solution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "kernel/dynamical/susceptibility.h"
#include "kernel/structure_of_record.h"
#include "nbeam_support.h"
#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "kernel/chuk.h"
#include "run_deck.h"

namespace talvo {
namespace {

using dynamical::Complex;
using dynamical::NBeamProblem;
using dynamical::NBeamResult;
using dynamical::NBeamStatus;
using dynamical::Vector3;
using testing::Hkl;

const testing::NBeamReference& reference() {
  static const testing::NBeamReference ref = testing::read_nbeam_reference();
  return ref;
}

const testing::ReferenceCase& reference_case(const std::string& name) {
  for (const auto& c : reference().cases) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no case " + name);
}

double strongest(const dynamical::BeamFlux& f) { return std::max(f.reflected_sigma, f.reflected_pi); }

// Every flux of every beam at every point of the case equals the numpy
// script's (the 2 2 2 beam is lit by the detour alone: chi_222 = 0).
void expect_reference_fluxes(const testing::ReferenceCase& c) {
  double largest_222 = 0.0;
  for (const testing::ReferencePoint& pt : c.points) {
    const NBeamResult r = dynamical::solve_nbeam(testing::reference_problem(reference(), c, pt.k0));
    ASSERT_EQ(r.status, NBeamStatus::ok);
    ASSERT_EQ(r.beams.size(), pt.flux.size());
    for (std::size_t b = 0; b < r.beams.size(); ++b) {
      const auto& f = r.beams[b];
      const std::array<double, 4> mine = {f.reflected_sigma, f.reflected_pi, f.transmitted_sigma, f.transmitted_pi};
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(mine[i], pt.flux[b][i], 1e-10 + 1e-7 * pt.flux[b][i]) << c.name << " beam " << b << " item " << i;
      }
    }
    largest_222 = std::max(largest_222, strongest(r.beams[1]));
  }
  EXPECT_GT(largest_222, 0.2);   // the points cross the three-beam peak
}

TEST(NBeamSolver, ThreeBeamSi222MatchesTheIndependentScript) {
  expect_reference_fluxes(reference_case("semi_infinite"));
  expect_reference_fluxes(reference_case("plate_20um"));
}

// Everything that leaves the plate, for sigma and for pi incidence.
std::array<double, 2> total_flux(const NBeamResult& r) {
  std::array<double, 2> sum{};
  for (const auto& f : r.beams) {
    sum[0] += f.reflected_sigma + f.transmitted_sigma;
    sum[1] += f.reflected_pi + f.transmitted_pi;
  }
  return sum;
}

// Without absorption a plate sends out all that comes in: three beams
// near the three-beam point of Si 2 2 2 / 3 1 1, 20 microns.
TEST(NBeamSolver, WithoutAbsorptionThreeBeamPlateConservesEnergy) {
  const testing::ReferenceCase& c = reference_case("plate_20um");
  for (const testing::ReferencePoint& pt : c.points) {
    const NBeamResult r = dynamical::solve_nbeam(testing::reference_problem(reference(), c, pt.k0, false));
    ASSERT_EQ(r.status, NBeamStatus::ok);
    for (const double s : total_flux(r)) EXPECT_NEAR(s, 1.0, 1e-9);
  }
}

// Si 2 2 0 with the surface cut so that the incident beam (or the
// reflected one) grazes it, near and below the critical angle
// sqrt(|chi_0|) = 3.9 mrad: strong specular reflection, reflected beams
// that cannot leave (evanescent), plates of 1 and 30 microns.  Without
// absorption all that enters leaves.
TEST(NBeamSolver, WithoutAbsorptionGrazingPlatesConserveEnergy) {
  const testing::TwoBeam tb({2, 2, 0});
  const Complex chi0(reference().chi.at({0, 0, 0}).real(), 0.0);
  const Complex h = reference().chi.at({2, 2, 0}), hbar = reference().chi.at({-2, -2, 0});
  const Complex chih = 0.5 * (h + std::conj(hbar)), chihbar = std::conj(chih);
  int evanescent = 0;
  for (const bool grazing_exit : {false, true}) {
    for (const double eps : {2e-3, 3.9e-3, 8e-3}) {
      for (const double t : {1e4, 3e5}) {
        for (int i = -6; i <= 6; ++i) {
          NBeamProblem p;
          p.k0 = tb.k0(tb.bragg() + 5e-4 * i);
          p.beams = {{0, 0, 0}, tb.h};
          p.chi = {chi0, chihbar, chih, chi0};
          p.thickness = t;
          // the normal in the scattering plane at eps from the incident
          // (or the exit) direction's normal
          const Vector3 u0 = testing::unit(tb.k0(tb.bragg()));
          const Vector3 kh = tb.k0(tb.bragg());
          const Vector3 uh = testing::unit({kh[0] + tb.h[0], kh[1] + tb.h[1], kh[2] + tb.h[2]});
          const Vector3 along = grazing_exit ? uh : u0;
          const Vector3 other = grazing_exit ? u0 : tb.down;
          const double a = testing::dot3(other, along);
          const Vector3 m = testing::unit({other[0] - a * along[0], other[1] - a * along[1], other[2] - a * along[2]});
          const double sa = grazing_exit ? -std::sin(eps) : std::sin(eps);
          p.normal = {sa * along[0] + std::cos(eps) * m[0], sa * along[1] + std::cos(eps) * m[1],
                      sa * along[2] + std::cos(eps) * m[2]};
          const NBeamResult r = dynamical::solve_nbeam(p);
          if (testing::dot3(p.k0, p.normal) <= 0.0) {   // turned below the surface
            EXPECT_EQ(r.status, NBeamStatus::enters_through_back);
            continue;
          }
          ASSERT_EQ(r.status, NBeamStatus::ok);
          for (const double s : total_flux(r)) EXPECT_NEAR(s, 1.0, 1e-9) << "exit " << grazing_exit << " eps " << eps << " t " << t << " step " << i;
          evanescent += r.beams[1].evanescent ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(evanescent, 0);
}

// chi_g from the program's own structure factor of silicon (the deck of
// the example with B = 0.4632 A^2 and the tube's f' and f'') equals the
// reference script's, computed from the same tabulated coefficients by a
// sum of its own; Friedel mates differ through f''.
TEST(NBeamSolver, SusceptibilitiesFromTheProgramsStructureFactor) {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/examples/si222_cu.deck");
  std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string u = "0.0058 0.0058 0.0058";
  ASSERT_NE(deck.find(u), std::string::npos);
  // the example's U-ij for B = 8 pi^2 U = 0.4632 A^2
  deck.replace(deck.find(u), u.size(), "0.0058668 0.0058668 0.0058668");
  auto d = std::make_unique<intensity_data>();
  ASSERT_TRUE(testing::read_crystal(*d, deck));
  const StructureView view = make_structure_view(*d);
  const double lambda = 1.540598;   // the program's Cu K-alpha1
  const double scale = std::pow(testing::kCuKAlpha1 / lambda, 2);   // the script's wavelength
  const double volume = std::pow(testing::kSiliconA, 3);
  StructureFactorScratch work;
  for (const auto& [hkl, expected] : reference().chi) {
    const Vector3 g = testing::reciprocal(hkl);
    const double stl = 0.5 * std::sqrt(testing::dot3(g, g));
    const auto chi = dynamical::structure_susceptibility(view, hkl[0], hkl[1], hkl[2], stl, lambda, volume, work);
    ASSERT_TRUE(chi.has_value());
    EXPECT_NEAR(std::abs(*chi * scale - expected), 0.0, 1e-12 + 2e-4 * std::abs(expected))
        << hkl[0] << " " << hkl[1] << " " << hkl[2] << ": " << *chi << " against " << expected;
  }
  EXPECT_GT(reference().chi.at({0, 0, 0}).imag(), 0.0);   // absorption
  EXPECT_GT(std::abs(reference().chi.at({1, 1, 1}) - std::conj(reference().chi.at({-1, -1, -1}))), 1e-7);
}

// chi_g = -r_e lambda^2 conj(F) / (pi V): 100 electrons in a cell of
// 1000 A^3 at 1 A give -8.970e-7 (r_e / (10 pi)).
TEST(NBeamSolver, SusceptibilityOfAStructureFactor) {
  const Complex chi = dynamical::susceptibility({100.0, 5.0}, 1.0, 1000.0);
  EXPECT_NEAR(chi.real(), -2.8179403262e-5 / (10.0 * std::numbers::pi), 1e-18);
  EXPECT_NEAR(chi.imag(), 2.8179403262e-5 / (200.0 * std::numbers::pi), 1e-18);
}

// Problems without a solution are refused, never answered.
TEST(NBeamSolver, RefusesProblemsWithoutSolution) {
  const testing::ReferenceCase& c = reference_case("semi_infinite");
  const NBeamProblem good = testing::reference_problem(reference(), c, c.points[0].k0);
  ASSERT_EQ(dynamical::solve_nbeam(good).status, NBeamStatus::ok);
  struct Bad {
    const char* what;
    void (*spoil)(NBeamProblem&);
    NBeamStatus status;
  };
  const Bad bad[] = {
      {"chi of the wrong size", [](NBeamProblem& p) { p.chi.pop_back(); }, NBeamStatus::bad_input},
      {"first beam not the origin", [](NBeamProblem& p) { p.beams[0] = p.beams[1]; }, NBeamStatus::bad_input},
      {"no beams", [](NBeamProblem& p) { p.beams.clear(); p.chi.clear(); }, NBeamStatus::bad_input},
      {"zero normal", [](NBeamProblem& p) { p.normal = {0, 0, 0}; }, NBeamStatus::bad_input},
      {"zero thickness", [](NBeamProblem& p) { p.thickness = 0.0; }, NBeamStatus::bad_input},
      {"NaN thickness", [](NBeamProblem& p) { p.thickness = NAN; }, NBeamStatus::bad_input},
      {"NaN chi", [](NBeamProblem& p) { p.chi[1] = {NAN, 0.0}; }, NBeamStatus::bad_input},
      {"infinite k0", [](NBeamProblem& p) { p.k0[0] = INFINITY; }, NBeamStatus::bad_input},
      {"through the back", [](NBeamProblem& p) { p.normal = {-p.normal[0], -p.normal[1], -p.normal[2]}; },
       NBeamStatus::enters_through_back},
  };
  for (const Bad& b : bad) {
    NBeamProblem p = good;
    b.spoil(p);
    const NBeamResult r = dynamical::solve_nbeam(p);
    EXPECT_EQ(r.status, b.status) << b.what;
    EXPECT_TRUE(r.beams.empty()) << b.what;
  }
}

}  // namespace
}  // namespace talvo
