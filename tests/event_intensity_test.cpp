// Intensities, widths and profile parameters of single events.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kernel/chuk.h"
#include "simulation/event_intensity.h"
#include "simulation/geometry.h"
#include "simulation/primary_quantities.h"

namespace talvo {
namespace {

struct Scene {
  std::unique_ptr<intensity_data> d = std::make_unique<intensity_data>();
  SearchFrame f;
  PassFrame p;
};

// Silicon-like cell, primary 2 2 2 with Cu K-alpha1 or neutrons.
Scene scene(int radtype, float fprim) {
  Scene s;
  intensity_data& d = *s.d;
  const float a = 5.431f;
  d.alpha_cell = d.beta_cell = d.gamma_cell = 90;
  d.a_cell = d.b_cell = d.c_cell = a;
  d.hp = d.kp = d.lp = 2;
  d.radtype = radtype;
  d.lam = 1.540598f;
  d.dlam = radtype == 3 ? 0.01f : 0.000306f;
  d.monoK = radtype == 0 ? 0.89423f : 1.0f;
  d.polbeam = radtype == 0 ? 0.0f : 1.0f;
  d.rblock = 5;
  d.tbar = 1.0e-4f * (5 * 1.33333337f);
  d.mosaic = 0.005f;
  d.div_par = d.div_norm = 0.05f;
  d.rcrys = 0.015f;
  d.vcell = a * a * a;
  d.extc = (1 / d.vcell * 1000) * (d.lam * 2.81793809f);
  d.mulin = radtype == 3 ? 0.0f : 148.0f;
  d.mur = d.mulin * d.rcrys;
  d.fprim = fprim;
  d.pass_frame.i0fac = 4.6e9f;
  reference_direction(d, s.f);
  s.p = d.pass_frame = primary_quantities(d, s.f, d.pass_frame.i0fac);
  return s;
}

EventGeometry event(Scene& s, int h, int k, int l) {
  EventGeometry e;
  EXPECT_TRUE(crosses_sphere(s.f, s.p, h, k, l, e));
  event_angles(s.f, s.p, e);
  return e;
}

TEST(EventIntensity, OrdinaryEventHasFiniteSplitProfileOfUnitArea) {
  Scene s = scene(0, 10);
  const EventGeometry e = event(s, 1, 5, 3);
  EventIntensity v;
  event_intensity(*s.d, s.p, e, 30, 0.05f, 45, 3.1f, v);
  EXPECT_GT(v.hwl, 0);
  EXPECT_GT(v.hwr, 0);
  EXPECT_FLOAT_EQ(v.fwhm, v.hwl + v.hwr);
  EXPECT_GT(v.idet, 0);
  EXPECT_GT(v.idec, 0);
  EXPECT_FLOAT_EQ(v.ipk, s.d->pass_frame.qfac * s.d->pass_frame.qfac * std::max(v.idet, v.idec) / v.fwhm);
  EXPECT_GE(v.eta, 0);
  EXPECT_LE(v.eta, 1);
  // Continuous at the centre ...
  EXPECT_NEAR((v.cgl + v.cll) * v.scalel, (v.cgr + v.clr) * v.scaler, 1e-5 * v.scalel * v.cgl);
  // ... and of unit area: half of each full pseudo-Voigt, scaled.
  EXPECT_NEAR((v.scalel + v.scaler) / 2, 1.0f, 1e-6);
  EXPECT_FLOAT_EQ(v.phitr, (0.05f + 3.1f) - s.d->phip);
  EXPECT_FLOAT_EQ(v.ipq, s.d->pass_frame.iprim / s.d->pass_frame.qfac);
}

// An extinct secondary leaves no detour and only the coupling part of the
// decrease; an extinct coupling reflection only the secondary part.
TEST(EventIntensity, ExtinctSecondaryOrCoupling) {
  Scene s = scene(0, 10);
  const EventGeometry e = event(s, 1, 5, 3);
  EventIntensity both, no_sec, no_coup;
  event_intensity(*s.d, s.p, e, 30, 0, 45, 0, both);
  event_intensity(*s.d, s.p, e, 0.001f, 0, 45, 0, no_sec);
  event_intensity(*s.d, s.p, e, 30, 0, 0.0005f, 0, no_coup);
  EXPECT_EQ(no_sec.idet, 0);
  EXPECT_EQ(no_sec.text_s, 0);
  EXPECT_EQ(no_sec.qsev, 0);
  EXPECT_GT(no_sec.idec, 0);
  EXPECT_EQ(no_coup.idet, 0);
  EXPECT_EQ(no_coup.text_c, 0);
  EXPECT_GT(no_coup.idec, 0);
  EXPECT_GT(both.idec, no_coup.idec);
}

// A forbidden primary loses nothing (no decrease) but can be excited by
// the detour.
TEST(EventIntensity, ForbiddenPrimaryHasDetourOnly) {
  Scene s = scene(0, 0);
  const EventGeometry e = event(s, 1, 5, 3);
  EventIntensity v;
  event_intensity(*s.d, s.p, e, 30, 0, 45, 0, v);
  EXPECT_EQ(v.idec, 0);
  EXPECT_GT(v.idet, 0);
  EXPECT_EQ(v.ypath, 0);
  EXPECT_EQ(v.ipq, 0);
}

TEST(EventIntensity, NeutronsHaveNoPolarizationNorAbsorption) {
  Scene s = scene(3, 5);
  const EventGeometry e = event(s, 1, 5, 3);
  EventIntensity v;
  event_intensity(*s.d, s.p, e, 3, 0, 4, 0, v);
  EXPECT_EQ(v.pol1, 1);
  EXPECT_EQ(v.pol2, 1);
  EXPECT_EQ(v.pol3, 1);
  EXPECT_EQ(v.p12, 1);
  EXPECT_EQ(v.polint, 1);
  EXPECT_EQ(v.absc, 1);
}

// An unpolarised tube beam mixes the two polarization states equally; the
// interference orientation of a doublet is fixed at 0.5.
TEST(EventIntensity, TubeBeamMixesBothPolarizations) {
  Scene s = scene(0, 10);
  const EventGeometry e = event(s, 1, 5, 3);
  EventIntensity v;
  event_intensity(*s.d, s.p, e, 30, 0, 45, 0, v);
  const float c = std::cos(2 * static_cast<float>(s.d->pass_frame.thp));
  EXPECT_NEAR(v.pol1, (1 + c * c) / 2, 1e-6);
  EXPECT_EQ(v.polint, 0.5f);
}

// A point that just touches the sphere (omega = 0): the band of omega
// reaches 0, both positions merge into one symmetric peak, and both halves
// use the right-half parameters.
TEST(EventIntensity, MergedPositions) {
  Scene s = scene(0, 10);
  EventGeometry e = event(s, 1, 5, 3);
  const double q = std::sqrt(s.p.k0 * s.p.k0 - e.a2);
  e.s = s.p.rho - q;
  e.perp2 = e.s * e.s;
  e.cosw = 1;
  e.omega = e.halfw = 0;
  EventIntensity v;
  event_intensity(*s.d, s.p, e, 30, 0, 45, 0, v);
  EXPECT_EQ(v.wlo, 0);
  EXPECT_EQ(v.hwl, 0);
  EXPECT_GT(v.hwr, 0);
  EXPECT_FLOAT_EQ(v.fwhm, 2 * (v.whi + s.p.vhalf));
  EXPECT_EQ(v.cgl, v.cgr);
  EXPECT_EQ(v.cll, v.clr);
  EXPECT_EQ(v.scalel, v.scaler);
  EXPECT_TRUE(std::isfinite(v.lev) && v.lev > 0);
}

// Without mosaic spread and normal divergence a point reaching the sphere
// only at omega = 180 degrees has no right half: all of the profile lies in
// the left half, and nothing is infinite.
TEST(EventIntensity, RightHalfWithoutWidth) {
  Scene s = scene(0, 10);
  s.d->mosaic = 0;
  s.d->div_norm = 0;
  s.p = (*s.d).pass_frame = primary_quantities(*s.d, s.f, (*s.d).pass_frame.i0fac);
  EXPECT_EQ(s.p.vhalf, 0);
  EventGeometry e = event(s, 1, 1, -1);   // projects between 0 and Hp
  const double q = std::sqrt(s.p.k0 * s.p.k0 - e.a2);
  e.s = q - s.p.rho;
  ASSERT_GT(e.s, 0);
  e.perp2 = e.s * e.s;
  e.cosw = -1;
  e.omega = 3.14159265358979;
  e.halfw = 180;
  EventIntensity v;
  event_intensity(*s.d, s.p, e, 30, 0, 45, 0, v);
  EXPECT_EQ(v.hwr, 0);
  EXPECT_GT(v.hwl, 0);
  EXPECT_EQ(v.scaler, 0);
  EXPECT_EQ(v.scalel, 2);
  EXPECT_EQ(v.cgr, 0);
  EXPECT_EQ(v.clr, 0);
  for (float x : {v.lev, v.ipk, v.idet, v.idec, v.fwhm}) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace talvo
