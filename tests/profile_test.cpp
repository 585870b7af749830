// The calculated profile of events, its extremes and the comparison with a
// measured scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "simulation/event_intensity.h"
#include "simulation/profile.h"
#include "simulation/profile_simd.h"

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
  d->pass_frame.qfac = 1;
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
  d->nev_plot += add_event_profile(*d, d->aint, v, halfw, -2.0f, 4.0f);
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
  d->nev_plot += add_event_profile(*d, d->aint, v, 0.0f, 1.0f, 1.0f);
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
  d->nev_plot += add_event_profile(*d, d->aint, v, 20.0f, 12.0f, -30.0f);
  EXPECT_EQ(d->nev_plot, 2);
  EXPECT_GT(d->aint.back(), 0.0f);
  EXPECT_GT(d->aint.front(), 0.0f);
}

// Only positions whose peak exceeds 0.01 drumin enter the profile.
TEST(EventProfile, WeakPositionsStayOut) {
  auto d = grid(-5, 5, 10);
  EventIntensity v = gaussian_event(0.2f, 0.2f, 1, 0);
  v.ipk = 0.01f;
  d->nev_plot += add_event_profile(*d, d->aint, v, 1.0f, 0.0f, 1.0f);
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
  d->nev_plot += add_event_profile(*d, d->aint, v, 1.0f, 0.0f, 3.0f);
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
    d->nev_plot += add_event_profile(*d, d->aint, v, 1.0f, 0.0f, 3.0f);
    const float f = v.cgr * v.scaler;
    const float interf = phitr == 0 ? 0.0f : 2 * std::sqrt(100 * 4 * f) * 0.5f;
    EXPECT_NEAR(at(*d, 0.0f), 4 * f + interf, 1e-3) << phitr;
  }
}

TEST(FinalProfile, ExtremesTakeTheLastTieAndClampTheMinimum) {
  auto d = grid(0, 1, 10);
  d->aint = {1, 3, -2, 3, -2, 0, 0, 0, 0, 0, 0};
  d->iprim_sum = 0.5f;
  final_profile(*d, *d, *d);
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
    final_profile(*d, *d, *d);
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
  final_profile(*d, *d, *d);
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
  final_profile(*d, *d, *d);
  EXPECT_FLOAT_EQ(d->iprim_obs, 1.0f);
  EXPECT_FLOAT_EQ(d->sig_iprim_obs, 0.3f);
  // A flat zero profile: no comparison, imax_calc set to 1.
  EXPECT_EQ(d->imax_calc, 1.0f);
}

// The profile of one event evaluated point by point in double precision
// from the formulas themselves (arc tangent and cosine in the interference
// term), the distance x from the position formed in floats as the grid
// forms it.
std::vector<double> direct_profile(const intensity_data& d, const EventIntensity& v, double halfw,
                                   float psi1, float psi2, std::vector<double>& magnitude) {
  const long n = d.nstep + 1;
  std::vector<double> out(static_cast<std::size_t>(n), 0.0);
  magnitude.assign(static_cast<std::size_t>(n), 0.0);
  double wph1 = 0, wph2 = 0;
  if (d.nnn != 0) {
    wph1 = static_cast<double>(v.sigl * static_cast<float>(d.nnn));
    wph2 = static_cast<double>(v.sigr * static_cast<float>(d.nnn));
    if (wph1 == 0) wph1 = wph2;
  }
  const auto half = [&](bool left, double x) {
    const double sig = left ? v.sigl : v.sigr, hw = left ? v.hwl : v.hwr;
    const double cg = left ? v.cgl : v.cgr, cl = left ? v.cll : v.clr;
    const double scale = left ? v.scalel : v.scaler;
    if (!(hw > 0)) return 0.0;
    const double g = 0.5 * (x / sig) * (x / sig);
    return ((g > 110 ? 0.0 : std::exp(-g)) * cg + cl / ((x / hw) * (x / hw) + 1)) * scale;
  };
  const bool outer_left = v.sigl > 0;
  for (int pos = 1; pos <= 2; ++pos) {
    const float pe = pos == 1 ? psi1 : psi2;
    const long jc = std::lround(static_cast<double>((pe - d.psia) * d.zsw));
    for (long j = 0; j < n; ++j) {
      const float x = (static_cast<float>(j) / d.zsw + d.psia) - pe;
      const bool below = j <= jc;
      // first position: outer half cut below, inner above; second: mirror
      const bool outer = (pos == 1) == below;
      const double sign = pos == 1 ? 1 : -1;
      const double wph = outer ? wph1 : wph2;
      double f = 0;
      if (!(outer && std::fabs(x) > halfw)) f = half(outer ? outer_left : false, x);
      const double vdet = v.idet * f;
      double vdec = v.idec * f;
      double interf = 0;
      if (d.nnn != 0) {
        if (v.ipq <= vdec) {
          vdec = v.ipq;
        } else if ((v.ipq - vdec) * vdet > 0) {
          const double arg = wph != 0 ? sign * x / wph : 0.0;
          interf = 2 * std::sqrt((v.ipq - vdec) * vdet) *
                   std::cos(1.57079637 + std::atan(arg) + v.phitr) * v.polint;
        }
      }
      const double q = d.pass_frame.qfac;
      out[static_cast<std::size_t>(j)] += q * q * (vdet - vdec) + q * interf;
      magnitude[static_cast<std::size_t>(j)] +=
          q * q * (std::fabs(vdet) + std::fabs(vdec)) + std::fabs(q) * 2 * std::sqrt(std::fabs(v.ipq * vdet)) *
                                                            std::fabs(v.polint);
    }
  }
  return out;
}

// Random split pseudo-Voigt events with and without the interference term,
// capped decreases, positions near, far from and beyond the grid: the
// vectorised profile agrees with the direct evaluation at every point to
// float precision, and filling the grid in parts of any size gives the
// very same floats as filling it at once.
TEST(EventProfile, VectorisedProfileFollowsTheFormulas) {
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  int checked = 0;
  for (int trial = 0; trial < 60; ++trial) {
    auto d = grid(-3, 3, 50);
    d->nnn = trial % 3;                      // no interference, then 1 and 2
    d->pass_frame.qfac = 0.5f + u01(rng);
    EventIntensity v = gaussian_event(trial % 7 == 0 ? 0.0f : 0.01f + 0.2f * u01(rng),
                                      0.01f + 0.2f * u01(rng), 5 * u01(rng), 3 * u01(rng));
    v.eta = u01(rng);
    v.cgl *= 1 - v.eta;
    v.cgr *= 1 - v.eta;
    v.cll = v.hwl > 0 ? v.eta * 0.318309903f / v.hwl : 0.0f;
    v.clr = v.eta * 0.318309903f / v.hwr;
    v.ipq = trial % 5 == 0 ? 0.2f * u01(rng) : 20 * u01(rng);   // some capped decreases
    v.phitr = 6.2831855f * u01(rng) - 3.14159274f;
    v.polint = 2 * u01(rng) - 1;
    v.ipk = 10;
    const float psi1 = -4 + 8 * u01(rng), psi2 = psi1 + (trial % 4 == 0 ? 30 : 3 * u01(rng));
    const float halfw = 0.5f * (psi2 - psi1);

    d->nev_plot += add_event_profile(*d, d->aint, v, halfw, psi1, psi2);
    std::vector<double> magnitude;
    const std::vector<double> want = direct_profile(*d, v, halfw, psi1, psi2, magnitude);
    for (std::size_t j = 0; j < want.size(); ++j) {
      EXPECT_NEAR(d->aint[j], want[j], 2.0e-6 * magnitude[j] + 1.0e-30)
          << "trial " << trial << " point " << j;
      ++checked;
    }

    const long last = profile_last_point(*d);
    for (const long part : {1L, 3L, 7L, 13L, 64L}) {
      std::vector<float> parts(d->aint.size(), 0.0f);
      for (long g0 = 0; g0 <= last; g0 += part)
        add_event_profile_points(*d, parts.data(), v, halfw, psi1, psi2, g0,
                                 std::min(last, g0 + part - 1));
      EXPECT_EQ(parts, d->aint) << "trial " << trial << ", parts of " << part;
    }
  }
  EXPECT_EQ(checked, 60 * 301);
}

// The psi of the grid points taken once (profile_grid) are the floats
// j / zsw + psia, and a profile summed with them is the very same floats as
// one that divides at every point: narrow and wide Gaussian halves (far
// from a position the Gaussian term is left out as 0), positions on, near
// and beyond a grid of 30 degrees, with and without the interference term.
TEST(EventProfile, GridPsiTakenOnceGivesTheSameFloats) {
  std::mt19937 rng(5150);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  for (int trial = 0; trial < 40; ++trial) {
    auto d = grid(-15.3f, 14.7f, trial % 2 == 0 ? 50.0f : 7.0f);
    const long last = profile_last_point(*d);
    const std::vector<float> psi = profile_grid(d->zsw, d->psia, last + 1, SimdTarget{});
    ASSERT_EQ(psi.size(), static_cast<std::size_t>(last + 1));
    for (long j = 0; j <= last; ++j)
      ASSERT_EQ(psi[static_cast<std::size_t>(j)], static_cast<float>(j) / d->zsw + d->psia) << j;

    d->nnn = trial % 3;
    d->pass_frame.qfac = 0.5f + u01(rng);
    const float narrow = trial % 4 == 0 ? 1.0e-4f : 0.002f + 0.5f * u01(rng);
    EventIntensity v = gaussian_event(trial % 7 == 0 ? 0.0f : narrow, 0.002f + 2 * u01(rng),
                                      5 * u01(rng), 3 * u01(rng));
    v.eta = u01(rng);
    v.cll = v.hwl > 0 ? v.eta * 0.318309903f / v.hwl : 0.0f;
    v.clr = v.eta * 0.318309903f / v.hwr;
    v.ipq = trial % 5 == 0 ? 0.2f * u01(rng) : 20 * u01(rng);
    v.phitr = 6.2831855f * u01(rng) - 3.14159274f;
    v.polint = 2 * u01(rng) - 1;
    v.ipk = 10;
    const float psi1 = -20 + 40 * u01(rng), psi2 = psi1 + 5 * u01(rng);
    const float halfw = 0.5f * (psi2 - psi1);
    const InterferencePhase phase = interference_phase(v.phitr);
    std::vector<float> divided(d->aint.size(), 1.5f), given(d->aint.size(), 1.5f);
    for (long g0 = 0; g0 <= last; g0 += 97) {
      const long g1 = std::min(last, g0 + 96);
      add_event_profile_points(*d, divided.data(), v, phase, halfw, psi1, psi2, g0, g1);
      add_event_profile_points(*d, given.data(), v, phase, halfw, psi1, psi2, g0, g1, psi.data());
    }
    for (std::size_t j = 0; j < given.size(); ++j) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(given[j]), std::bit_cast<std::uint32_t>(divided[j]))
          << "trial " << trial << " point " << j;
    }
  }
}

// The phase factor of the interference term: the closed form agrees with
// cos(c + atan(a) + phitr) over the whole range of arguments, and beyond
// 1e18 (and for an undefined argument) the arc tangent itself is taken.
TEST(EventProfile, InterferencePhaseFactor) {
  for (const float phitr : {0.0f, 1.0f, -2.5f, 3.14159274f}) {
    const InterferencePhase ph = interference_phase(phitr);
    ProfileSegmentTerms t;
    t.cos_a = ph.cos_a;
    t.sin_b = ph.sin_b;
    t.phitr = phitr;
    for (const float a : {0.0f, 1.0e-3f, -0.7f, 1.0f, 12.5f, -3.0e4f, 1.0e12f, 9.9e17f}) {
      const double want = std::cos(1.57079637 + std::atan(static_cast<double>(a)) + phitr);
      EXPECT_NEAR(interference_cosine(t, a), want, 3.0e-7) << phitr << " " << a;
    }
    for (const float a : {1.0e30f, -INFINITY}) {
      EXPECT_EQ(interference_cosine(t, a), std::cos(1.57079637f + std::atan(a) + phitr));
    }
    EXPECT_TRUE(std::isnan(interference_cosine(t, NAN)));
  }
}

}  // namespace
}  // namespace talvo
