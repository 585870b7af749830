#include "simulation/profile.h"
#include "kernel/angle_constants.h"
#include "simulation/profile_simd.h"

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

ProfileHalf left_half(const EventIntensity& v) {
  return {v.sigl, v.hwl, v.cgl, v.cll, v.scalel, v.hwl > 0};
}
ProfileHalf right_half(const EventIntensity& v) {
  return {v.sigr, v.hwr, v.cgr, v.clr, v.scaler, v.hwr > 0};
}

// Adds one half of a position's profile at the grid points j0 ... j1.
// cut: the profile is 0 where |x| > halfw.  sign and wph give the argument
// of the phase of the interference term, sign x / wph.
struct Segment {
  long j0 = 0, j1 = -1;
  ProfileHalf half;
  bool cut = false;
  float sign = 1, wph = 1;
};

// Only the points g0 ... g1 of the grid are touched; returns the number of
// points evaluated.
long add_segment(const intensity_data& d, float* aint, const EventIntensity& v,
                 const InterferencePhase& phase, const Segment& sg, float pe, float halfw, long g0,
                 long g1, const float* grid) {
  if (sg.j1 < sg.j0) return 0;
  const float zsw = d.zsw, psia = d.psia;
  const float qfac = d.pass_frame.qfac, q2 = qfac * qfac;
  const float idet = v.idet, idec = v.idec, ipq = v.ipq;
  const ProfileHalf& h = sg.half;
  const bool interference = d.nnn != 0;
  long j0 = sg.j0, j1 = sg.j1;
  // Beyond the cut-off the profile and with it the addition is zero, as
  // long as a negative primary intensity cannot make the capped decrease
  // count there.
  if (sg.cut && (!interference || ipq >= 0)) {
    const double lo = (static_cast<double>(pe) - halfw - psia) * zsw - 2;
    const double hi = (static_cast<double>(pe) + halfw - psia) * zsw + 2;
    if (lo > static_cast<double>(j0)) j0 = static_cast<long>(std::min(lo, static_cast<double>(j1) + 1));
    if (hi < static_cast<double>(j1)) j1 = static_cast<long>(std::max(hi, static_cast<double>(j0) - 1));
  }
  if (!h.present) {
    // A half without width has no profile; only the cap of the decrease at
    // a negative primary intensity could leave something there.
    if (!interference || ipq >= 0) return 0;
  }
  j0 = std::max(j0, g0);
  j1 = std::min(j1, g1);
  const ProfileSegmentTerms t{.zsw = zsw,
                              .psia = psia,
                              .pe = pe,
                              .halfw = halfw,
                              .half = h,
                              .cut = sg.cut,
                              .idet = idet,
                              .idec = idec,
                              .ipq = ipq,
                              .interference = interference,
                              .sign = sg.sign,
                              .wph = sg.wph,
                              .cos_a = phase.cos_a,
                              .sin_b = phase.sin_b,
                              .phitr = v.phitr,
                              .polint = v.polint,
                              .q2 = q2,
                              .qfac = qfac,
                              .grid = grid,
                              .simd = d.options.simd};
  add_profile_segment_simd(t, aint, j0, j1);
  return std::max(0L, j1 - j0 + 1);
}

}  // namespace

InterferencePhase interference_phase(float phitr) {
  const double p = static_cast<double>(kHalfPiF) + static_cast<double>(phitr);
  return {static_cast<float>(std::cos(p)), static_cast<float>(std::sin(p))};
}

long add_event_profile_points(const intensity_data& d, float* aint, const EventIntensity& v,
                              float halfw, float psi1, float psi2, long g0, long g1) {
  return add_event_profile_points(d, aint, v, interference_phase(v.phitr), halfw, psi1, psi2, g0,
                                  g1);
}

long add_event_profile_points(const intensity_data& d, float* aint, const EventIntensity& v,
                              const InterferencePhase& phase, float halfw, float psi1,
                              float psi2, long g0, long g1, const float* grid) {
  if (!(std::fabs(v.ipk) > d.drumin001)) return 0;
  float wph1 = 0, wph2 = 0;
  if (d.nnn != 0) {
    wph1 = v.sigl * static_cast<float>(d.nnn);
    wph2 = v.sigr * static_cast<float>(d.nnn);
    if (wph1 == 0) wph1 = wph2;
  }
  // The grid as far as the profile array holds it.
  const long last = profile_last_point(d);
  const ProfileHalf outer = v.sigl > 0 ? left_half(v) : right_half(v);
  const ProfileHalf inner = right_half(v);
  long points = 0;
  for (int pos = 1; pos <= 2; ++pos) {
    const float pe = pos == 1 ? psi1 : psi2;
    // The grid point nearest the position, kept just outside the grid when
    // the position lies beyond it.
    const double jd = std::round(static_cast<double>((pe - d.psia) * d.zsw));
    const long jc = static_cast<long>(std::clamp(jd, -1.0, static_cast<double>(last) + 1));
    Segment below, above;
    below.j0 = 0;
    below.j1 = std::min(jc, last);
    above.j0 = std::max(jc + 1, 0L);
    above.j1 = last;
    if (pos == 1) {
      below.half = outer;
      below.cut = true;
      below.sign = 1;
      below.wph = wph1;
      above.half = inner;
      above.sign = 1;
      above.wph = wph2;
    } else {
      below.half = inner;
      below.sign = -1;
      below.wph = wph2;
      above.half = outer;
      above.cut = true;
      above.sign = -1;
      above.wph = wph1;
    }
    points += add_segment(d, aint, v, phase, below, pe, halfw, g0, g1, grid);
    points += add_segment(d, aint, v, phase, above, pe, halfw, g0, g1, grid);
  }
  return points;
}

long profile_last_point(const intensity_data& d) {
  return std::min(static_cast<long>(d.nstep), static_cast<long>(d.aint.size()) - 1);
}

int add_event_profile(const intensity_data& d, std::span<float> aint, const EventIntensity& v,
                      float halfw, float psi1, float psi2, SimulationWork* work) {
  if (!(std::fabs(v.ipk) > d.drumin001)) return 0;
  const long last = std::min(static_cast<long>(d.nstep), static_cast<long>(aint.size()) - 1);
  const long points = add_event_profile_points(d, aint.data(), v, halfw, psi1, psi2, 0, last);
  if (work != nullptr) {
    work->profile_positions += 2;
    work->profile_points += points;
  }
  return 2;
}

void final_profile(ProfileValues& profile, MeasuredValues& measured, const DeckAsRead& deck) {
  profile.imax_calc = 0;
  profile.imin_calc = 1.0e9f;
  const long last_grid = std::min(static_cast<long>(deck.nstep), static_cast<long>(profile.aint.size()) - 1);
  for (long j = 0; j <= last_grid; ++j) {
    const float v = profile.aint[static_cast<std::size_t>(j)] + profile.iprim_sum;
    profile.aint[static_cast<std::size_t>(j)] = v;
    // Step 0 lies at psia also on the single-point grid of zsw = 0.
    const float psi = j == 0 ? deck.psia : static_cast<float>(j) / deck.zsw + deck.psia;
    if (v < profile.imin_calc) profile.imin_calc = v;
    if (v == profile.imin_calc) profile.psi_min_calc = psi;
    if (profile.imax_calc <= v) profile.imax_calc = v;
    if (v == profile.imax_calc) profile.psi_max_calc = psi;
  }
  if (profile.imin_calc < 0) profile.imin_calc = 0;
  if (deck.has_scan != 1) return;

  if (profile.imax_calc <= 0) {
    profile.imax_calc = 1;
  } else {
    const float scale = measured.imax_obs / profile.imax_calc;
    const long last = std::min(last_grid, static_cast<long>(measured.aintm.size()) - 1);
    const long ns = deck.zsw > 5 ? std::lround(deck.zsw) : 10;
    float best = 1.0e8f;
    const float limit = 0.8f * measured.imax_obs;
    for (long t = -ns; t <= ns; ++t) {
      float num = 0, den = 0;
      const long i0 = std::max(0L, -t), i1 = std::min(last, last - t);
      for (long i = i0; i <= i1; ++i) {
        const float m = measured.aintm[static_cast<std::size_t>(i)];
        if (!(m < limit)) continue;
        num += std::fabs(m - scale * profile.aint[static_cast<std::size_t>(i + t)]);
        den += std::fabs(m);
      }
      // A shift under which no measured point qualifies is no candidate.
      if (den == 0) continue;
      if (num / den < best) {
        best = num / den;
        profile.ishift = static_cast<int>(t);
      }
    }
    profile.dpsi = profile.ishift == 0 ? 0.0f : static_cast<float>(profile.ishift) / deck.zsw;
    if (std::fabs(profile.dpsi) >= 0.1f) {
      profile.ishift = 0;
      profile.dpsi = 0;
    }
  }
  if (deck.radtype == 0) {
    measured.iprim_obs = 3 * measured.iprim_obs;
    measured.sig_iprim_obs = 3 * measured.sig_iprim_obs;
  }
}

}  // namespace talvo
