// Quantities of the primary reflection in a wavelength pass.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kernel/absor1.h"
#include "kernel/chuk.h"
#include "simulation/geometry.h"
#include "simulation/primary_quantities.h"

namespace talvo {
namespace {

// Silicon-like cubic cell, primary 2 2 2, Cu K-alpha1, a strong primary.
std::unique_ptr<intensity_data> record(int radtype) {
  auto d = std::make_unique<intensity_data>();
  const float a = 5.431f;
  d->alpha_cell = d->beta_cell = d->gamma_cell = 90;
  d->a_cell = d->b_cell = d->c_cell = a;
  d->hp = d->kp = d->lp = 2;
  d->radtype = radtype;
  d->lam = 1.540598f;
  d->dlam = 0.000306f;
  d->monoK = radtype == 0 ? 0.89423f : 1.0f;
  d->polbeam = radtype == 1 ? 1.0f : (radtype == 2 ? -1.0f : (radtype == 3 ? 1.0f : 0.0f));
  d->rblock = 5;
  d->tbar = 1.0e-4f * (5 * 1.33333337f);
  d->mosaic = 0.005f;
  d->div_par = d->div_norm = 0.05f;
  d->rcrys = 0.015f;
  d->vcell = a * a * a;
  d->extc = (1 / d->vcell * 1000) * (d->lam * 2.81793809f);
  d->mulin = 148;
  d->mur = d->mulin * d->rcrys;
  d->fprim = 40;
  d->pass_frame.i0fac = 1.0e9f;
  return d;
}

void run(intensity_data& d, PassFrame& p) {
  SearchFrame f;
  reference_direction(d, f);
  p = d.pass_frame = primary_quantities(d, f, d.pass_frame.i0fac);
}

TEST(PrimaryQuantities, BraggAngleRadiiAndAbsorption) {
  auto d = record(0);
  PassFrame p;
  run(*d, p);
  const double hp = std::sqrt(12.0) / 5.431;
  EXPECT_NEAR(d->pass_frame.thp, std::asin(1.540598 * hp / 2), 1e-6);
  EXPECT_NEAR(d->pass_frame.thpdeg, d->pass_frame.thp * 57.29578, 1e-4);
  EXPECT_NEAR(d->pass_frame.k0, 1 / 1.540598, 1e-6);
  EXPECT_GT(d->pass_frame.k_hi, d->pass_frame.k0);
  EXPECT_LT(d->pass_frame.k_lo, d->pass_frame.k0);
  EXPECT_NEAR(p.rho, d->pass_frame.k0 * std::cos(d->pass_frame.thp), 1e-6);
  EXPECT_NEAR(p.rho_hi * p.rho_hi + hp * hp / 4, d->pass_frame.k_hi * d->pass_frame.k_hi, 1e-6);
  EXPECT_FLOAT_EQ(d->pass_frame.absp, absor1(d->mur, d->pass_frame.thpdeg));
}

// A crystal too absorbing for the table, and neutrons, have no absorption
// factor.
TEST(PrimaryQuantities, NoAbsorptionFactorBeyondTheTableAndForNeutrons) {
  auto d = record(0);
  d->mur = 31.5f;
  PassFrame p;
  run(*d, p);
  EXPECT_EQ(d->pass_frame.absp, 1.0f);
  auto n = record(3);
  run(*n, p);
  EXPECT_EQ(n->pass_frame.absp, 1.0f);
}

// With a thin point and no spread the Lorentz factor is the classical one
// of a rotation about the scattering vector's normal, 1 / sin 2 theta, and
// the listed rocking width shrinks towards zero.
TEST(PrimaryQuantities, LorentzFactorOfANarrowRockingRange) {
  auto d = record(0);
  d->mosaic = d->div_par = 0;
  d->dlam = 1.0e-7f;
  d->rblock = 2000;
  d->tbar = 1.0e-4f * (2000 * 1.33333337f);
  d->mulin = 0;
  d->fprim = 0.01f;
  PassFrame p;
  run(*d, p);
  EXPECT_NEAR(d->pass_frame.lorp, 1 / std::sin(2 * d->pass_frame.thp), 1e-3);
  EXPECT_LT((p.ang_hi - p.ang_lo) * 57.29578, 1e-3);
  EXPECT_GT(p.ang_hi, p.ang_lo);
}

TEST(PrimaryQuantities, PolarizationFactorByRadiation) {
  for (int radtype : {0, 1, 2, 3}) {
    auto d = record(radtype);
    PassFrame p;
    run(*d, p);
    const float c = std::cos(2 * static_cast<float>(d->pass_frame.thp));
    const float want = (radtype == 0 || radtype == 2) ? (1 + c * c) / 2 : 1.0f;
    EXPECT_FLOAT_EQ(d->pass_frame.pprim, want) << radtype;
  }
}

// The extinction path weights the sigma and pi components; with a beam
// polarised in the plane (radtype 2) only the pi component counts, for
// neutrons only one component.
TEST(PrimaryQuantities, ExtinctionComponents) {
  auto d2 = record(2);
  PassFrame p;
  run(*d2, p);
  const float c = std::fabs(std::cos(2 * static_cast<float>(d2->pass_frame.thp)));
  const float t = (1 / c) / (d2->fprim * d2->extc);
  float y = 0;
  chuk(*d2, d2->rblock * 1.0e-4f / t, d2->pass_frame.thpdeg, y);
  y = std::min(y, 0.9f * t / d2->tbar);
  EXPECT_NEAR(d2->pass_frame.yprim, y * d2->tbar, 1e-3 * d2->pass_frame.yprim);

  auto d3 = record(3);
  run(*d3, p);
  const float t3 = 1 / (d3->fprim * d3->extc);
  chuk(*d3, d3->rblock * 1.0e-4f / t3, d3->pass_frame.thpdeg, y);
  y = std::min(y, 0.9f * t3 / d3->tbar);
  EXPECT_NEAR(d3->pass_frame.yprim, y * d3->tbar, 1e-3 * d3->pass_frame.yprim);
}

// An extinction factor above 0.9 t / tbar is cut there: the path never
// exceeds 0.9 extinction lengths (a strong reflection at a high Bragg angle,
// where the factor falls off more slowly than the length).
TEST(PrimaryQuantities, ExtinctionFactorIsCutAtTheExtinctionLength) {
  auto d = record(3);
  d->hp = d->kp = d->lp = 4;   // theta near 79 degrees
  d->fprim = 2000;             // extinction length far below the block path
  PassFrame p;
  run(*d, p);
  const float t = 1 / (d->fprim * d->extc);
  EXPECT_NEAR(d->pass_frame.yprim, 0.9f * t, 1e-3 * d->pass_frame.yprim);
}

TEST(PrimaryQuantities, CoherenceFactorNeverBelowOne) {
  auto d = record(0);
  d->rcrys = 1.0e-5f;
  PassFrame p;
  run(*d, p);
  EXPECT_EQ(d->pass_frame.qfac, 1.0f);
  d = record(0);
  d->mosaic = 0;
  run(*d, p);
  EXPECT_GT(d->pass_frame.qfac, 1.0f);
}

// A primary at or below the structure-factor threshold has no intensity and
// no reflectivity.
TEST(PrimaryQuantities, PrimaryBelowThreshold) {
  for (const auto& [radtype, fprim] : {std::pair{0, 0.001f}, std::pair{3, 1.0e-4f}}) {
    auto d = record(radtype);
    d->fprim = fprim;
    PassFrame p;
    run(*d, p);
    EXPECT_EQ(d->pass_frame.iprim, 0.0f);
    EXPECT_EQ(d->pass_frame.qp, 0.0f);
    EXPECT_EQ(d->pass_frame.yprim, 0.0f);
  }
  auto d = record(3);
  d->fprim = 2.0e-4f;   // above the neutron threshold
  PassFrame p;
  run(*d, p);
  EXPECT_GT(d->pass_frame.iprim, 0.0f);
}

// The arc cosines of the rocking range are clamped: a point thicker than
// the sphere gives finite values.
TEST(PrimaryQuantities, ThickPointGivesFiniteRockingRange) {
  auto d = record(0);
  d->rblock = 1.0e-6f;
  d->tbar = 1.0e-4f * (1.0e-6f * 1.33333337f);
  PassFrame p;
  run(*d, p);
  EXPECT_TRUE(std::isfinite(d->pass_frame.lorp));
  EXPECT_TRUE(std::isfinite(p.ang_hi) && std::isfinite(p.ang_lo));
  EXPECT_TRUE(std::isfinite(d->pass_frame.iprim));
}

}  // namespace
}  // namespace talvo
