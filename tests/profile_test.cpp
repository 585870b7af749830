// The calculated profile of events, its extremes and the comparison with a
// measured scan.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "simulation/event_intensity.h"
#include "simulation/profile.h"

namespace talvo {
namespace {

// A grid from psia with zsw steps per degree, no measurement.
std::unique_ptr<intensity_data> grid(float psia, float psie, float zsw) {
  auto d = std::make_unique<intensity_data>();
  d->psia = psia;
  d->psie = psie;
  d->zsw_in = d->zsw = zsw;
  d->nstep = static_cast<int>(std::lround((psie - psia) * zsw));
  d->aint.assign(static_cast<std::size_t>(d->nstep + 1), 0.0f);
  d->aintm.assign(static_cast<std::size_t>(d->nstep + 1), 1.0e20f);
  d->qfac = 1;
  d->drumin = 1;
  d->drumin001 = 0.01f;
  return d;
}

// Gaussian halves (eta = 0) of half widths hwl and hwr, unit area.
EventIntensity gaussian_event(float hwl, float hwr, float idet, float idec) {
  EventIntensity v;
  v.hwl = hwl;
  v.hwr = hwr;
  v.sigl = 0.849321783f * hwl;
  v.sigr = 0.849321783f * hwr;
  v.eta = 0;
  const float gr = 0.469718486f / hwr, gl = hwl > 0 ? 0.469718486f / hwl : gr;
  v.scalel = 2 * gr / (gr + gl);
  v.scaler = 2 * gl / (gr + gl);
  v.cgl = gl;
  v.cgr = gr;
  v.cll = v.clr = 0;
  v.fwhm = hwl + hwr;
  v.idet = idet;
  v.idec = idec;
  v.ipk = std::max(idet, idec) / v.fwhm;
  return v;
}

float gauss(float x, float hw, float height) {
  const float sig = 0.849321783f * hw;
  return height * std::exp(-0.5f * (x / sig) * (x / sig));
}

float at(const intensity_data& d, float psi) {
  return d.aint[static_cast<std::size_t>(std::lround((psi - d.psia) * d.zsw))];
}

// Without the interference term the profile is detour minus decrease; the
// first position uses its left half (cut at halfw) below its centre and
// the right half above, the second position the mirror image.
TEST(EventProfile, HalvesCutOffAndMirrorImage) {
  auto d = grid(-10, 10, 10);
  const EventIntensity v = gaussian_event(0.2f, 0.4f, 3, 1);
  const float halfw = 0.5f;
  add_event_profile(*d, v, halfw, -2.0f, 4.0f);
  EXPECT_EQ(d->nev_plot, 2);
  const float hl = 2 * v.cgl * v.scalel / 2, hr = v.cgr * v.scaler;   // heights at the centre
  EXPECT_NEAR(hl, hr, 1e-5);
  EXPECT_NEAR(at(*d, -2.0f), 2 * hl, 1e-5);
  EXPECT_NEAR(at(*d, -2.3f), 2 * gauss(-0.3f, 0.2f, hl), 1e-5);
  EXPECT_NEAR(at(*d, -1.7f), 2 * gauss(0.3f, 0.4f, hr), 1e-5);
  EXPECT_EQ(at(*d, -2.6f), 0.0f);                   // beyond the cut-off, left side
  EXPECT_NEAR(at(*d, 3.7f), 2 * gauss(-0.3f, 0.4f, hr), 1e-5);   // second: right half below
  EXPECT_NEAR(at(*d, 4.3f), 2 * gauss(0.3f, 0.2f, hl), 1e-5);    // left half above
  EXPECT_EQ(at(*d, 4.6f), 0.0f);
}

// Merged positions (hwl = 0) use the right half on both sides.
TEST(EventProfile, MergedPositionUsesRightHalfOnBothSides) {
  auto d = grid(-5, 5, 10);
  const EventIntensity v = gaussian_event(0, 0.3f, 1, 0);
  add_event_profile(*d, v, 0.0f, 1.0f, 1.0f);
  for (float x : {0.1f, 0.2f, 0.5f}) {
    EXPECT_NEAR(at(*d, 1.0f - x), at(*d, 1.0f + x), 1e-6) << x;
    EXPECT_GT(at(*d, 1.0f - x), 0.0f);
  }
}

// A position beyond the grid still adds its tail to the points inside.
TEST(EventProfile, PositionOutsideTheGridAddsItsTail) {
  auto d = grid(0, 10, 10);
  EventIntensity v = gaussian_event(0.5f, 0.5f, 1, 0);
  v.eta = 0.5f;   // a Lorentzian part reaches far
  v.cll = v.clr = 0.5f * 0.318309903f / 0.5f;
  add_event_profile(*d, v, 20.0f, 12.0f, -30.0f);
  EXPECT_EQ(d->nev_plot, 2);
  EXPECT_GT(d->aint.back(), 0.0f);
  EXPECT_GT(d->aint.front(), 0.0f);
}

// Only positions whose peak exceeds 0.01 drumin enter the profile.
TEST(EventProfile, WeakPositionsStayOut) {
  auto d = grid(-5, 5, 10);
  EventIntensity v = gaussian_event(0.2f, 0.2f, 1, 0);
  v.ipk = 0.01f;
  add_event_profile(*d, v, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(d->nev_plot, 0);
  for (float a : d->aint) EXPECT_EQ(a, 0.0f);
}

// With the interference term the decrease is capped at the primary
// intensity ipq, and where the primary is weaker than the decrease there is
// no interference.
TEST(EventProfile, DecreaseCappedAtThePrimaryWithInterference) {
  auto d = grid(-5, 5, 10);
  d->nnn = 1;
  EventIntensity v = gaussian_event(0.2f, 0.2f, 0, 50);
  v.ipq = 2;
  add_event_profile(*d, v, 1.0f, 0.0f, 3.0f);
  EXPECT_NEAR(at(*d, 0.0f), -2.0f, 1e-6);
  EXPECT_NEAR(at(*d, 3.0f), -2.0f, 1e-6);
}

// The interference term: 2 sqrt((ipq - vdec) vdet) cos(pi/2 + atan(x/wph) +
// phitr) polint; at the centre of the first position with phitr = 0 it
// vanishes, with phitr = -pi/2 it is +2 sqrt(ipq vdet) polint.
TEST(EventProfile, InterferenceTermAtTheCentre) {
  for (float phitr : {0.0f, -1.57079637f}) {
    auto d = grid(-5, 5, 10);
    d->nnn = 2;
    EventIntensity v = gaussian_event(0.2f, 0.2f, 4, 0);
    v.ipq = 100;
    v.phitr = phitr;
    v.polint = 0.5f;
    v.ipk = 100;
    add_event_profile(*d, v, 1.0f, 0.0f, 3.0f);
    const float f = v.cgr * v.scaler;
    const float interf = phitr == 0 ? 0.0f : 2 * std::sqrt(100 * 4 * f) * 0.5f;
    EXPECT_NEAR(at(*d, 0.0f), 4 * f + interf, 1e-3) << phitr;
  }
}

TEST(FinalProfile, ExtremesTakeTheLastTieAndClampTheMinimum) {
  auto d = grid(0, 1, 10);
  d->aint = {1, 3, -2, 3, -2, 0, 0, 0, 0, 0, 0};
  d->iprim_sum = 0.5f;
  final_profile(*d);
  EXPECT_FLOAT_EQ(d->imax_calc, 3.5f);
  EXPECT_FLOAT_EQ(d->psi_max_calc, 0.3f);
  EXPECT_EQ(d->imin_calc, 0.0f);
  EXPECT_FLOAT_EQ(d->psi_min_calc, 0.4f);
  EXPECT_FLOAT_EQ(d->aint[2], -1.5f);   // the profile itself keeps its negative values
}

// A measured scan that is the calculated one shifted by two steps gives
// the shift back; a shift of 0.1 degree or more is rejected.
TEST(FinalProfile, ComparisonFindsTheShift) {
  for (const auto& [zsw, shift, want] : {std::tuple{100.0f, 2, 2}, std::tuple{10.0f, 3, 0}}) {
    auto d = grid(-1, 1, zsw);
    d->has_scan = 1;
    const int n = d->nstep + 1;
    std::vector<float> calc(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      const float psi = d->psia + static_cast<float>(j) / zsw;
      calc[static_cast<std::size_t>(j)] = 10 + 50 * std::exp(-psi * psi / 0.02f);
    }
    d->aint = calc;
    for (int j = 0; j < n; ++j) {
      const int k = j + shift;
      d->aintm[static_cast<std::size_t>(j)] = k < n ? 2 * calc[static_cast<std::size_t>(k)] : 1.0e20f;
    }
    d->imax_obs = 120;
    final_profile(*d);
    EXPECT_EQ(d->ishift, want) << zsw;
    EXPECT_FLOAT_EQ(d->dpsi, static_cast<float>(want) / zsw) << zsw;
  }
}

// Trial shifts under which no measured point qualifies are no candidates.
TEST(FinalProfile, ShiftsWithoutMeasuredPointsAreSkipped) {
  auto d = grid(0, 0.2f, 100);   // 21 points; shifts up to +-100 steps
  d->has_scan = 1;
  for (std::size_t j = 0; j < d->aint.size(); ++j) d->aint[j] = 1 + static_cast<float>(j);
  d->aintm[20] = 1;   // one measured point at the end
  d->imax_obs = 100;
  final_profile(*d);
  EXPECT_EQ(d->ishift, 0);   // t = -20 would fit best but is a shift of 0.2 degree
  EXPECT_TRUE(std::isfinite(d->dpsi));
}

TEST(FinalProfile, DoubletRestoresTheMeasuredPrimary) {
  auto d = grid(0, 1, 10);
  d->has_scan = 1;
  d->radtype = 0;
  d->iprim_obs = 1.0f / 3;
  d->sig_iprim_obs = 0.1f;
  d->imax_obs = 10;
  final_profile(*d);
  EXPECT_FLOAT_EQ(d->iprim_obs, 1.0f);
  EXPECT_FLOAT_EQ(d->sig_iprim_obs, 0.3f);
  // A flat zero profile: no comparison, imax_calc set to 1.
  EXPECT_EQ(d->imax_calc, 1.0f);
}

}  // namespace
}  // namespace talvo
