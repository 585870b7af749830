#include "simulation/event_search.h"

#include <algorithm>
#include <cmath>

#include "record/messages.h"
#include "simulation/event_intensity.h"
#include "simulation/profile.h"
#include "simulation/work_clock.h"
#include "util/all_finite.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// The range of the innermost index l for which the triple (h, k, l) can
// pass the projection and limiting-sphere tests; one step wider on either
// side than the exact bounds, so that the tests themselves decide.
bool l_range(const SearchFrame& f, const PassFrame& p, int h, int k, int lmax, int& lo, int& hi) {
  double a = -lmax, b = lmax;
  // Projection on Hp, linear in l.
  const double base = h * f.gh[0] + k * f.gh[1];
  const double slope = f.gh[2];
  if (std::fabs(slope) > 1.0e-12) {
    double u = (p.pmin / f.dprim - base) / slope;
    double v = (p.pmax / f.dprim - base) / slope;
    if (u > v) std::swap(u, v);
    a = std::max(a, u);
    b = std::min(b, v);
  }
  // Limiting sphere, quadratic in l.
  const double c2 = f.g[2][2];
  const double c1 = h * f.g[0][2] + k * f.g[1][2];
  const double c0 = h * (f.g[0][0] * h + f.g[0][1] * k) + k * (f.g[1][0] * h + f.g[1][1] * k);
  if (c2 > 0) {
    const double disc = c1 * c1 - c2 * (c0 - p.lim2);
    const double tol = 1.0e-9 * (c1 * c1 + c2 * std::fabs(c0 - p.lim2));
    if (disc < -tol) return false;
    const double r = std::sqrt(std::max(disc, 0.0));
    a = std::max(a, (-c1 - r) / c2);
    b = std::min(b, (-c1 + r) / c2);
  }
  if (a > b + 2) return false;
  lo = std::max(-lmax, static_cast<int>(std::floor(a)) - 1);
  hi = std::min(lmax, static_cast<int>(std::ceil(b)) + 1);
  return lo <= hi;
}

void too_many_events(intensity_data& d) {
  static const Layout lay{
      "' the number of output lines is to large',/,' please increase drumin on the seventh input "
      "line'"};
  write_records(d.out, lay, {});
  d.errflag = 1;
}

// Stores one position of an event; false when the table overflows.
bool store_position(intensity_data& d, const SearchFrame& f, const EventGeometry& e,
                    const EventIntensity& v, float fsec, float phis, float fcoup, float phic,
                    int extflag, float pos, float psi) {
  if (!(d.psia < psi + 5 && psi - 5 < d.psie)) return true;
  ++d.nrange;
  if (!(d.drumin > 0 && std::fabs(v.ipk) >= d.drumin)) return true;
  ++d.nlist;
  if (d.nlist > kEventTableSize) {
    too_many_events(d);
    return false;
  }
  EventRecord& r = d.evtab[static_cast<std::size_t>(d.nlist - 1)];
  r = EventRecord{};
  r.hs = static_cast<float>(e.hs);
  r.ks = static_cast<float>(e.ks);
  r.ls = static_cast<float>(e.ls);
  r.fsec = fsec;
  r.ths = static_cast<float>(e.ths);
  r.hc = static_cast<float>(e.hc);
  r.kc = static_cast<float>(e.kc);
  r.lc = static_cast<float>(e.lc);
  r.fcoup = fcoup;
  r.thc = static_cast<float>(e.thc);
  r.iumw = d.qfac * d.qfac * v.idet;
  r.iauf = d.qfac * d.qfac * v.idec;
  r.p12 = v.p12;
  r.absc = v.absc;
  r.pos = pos;
  r.fwhm = v.fwhm;
  r.halfw = static_cast<float>(e.halfw);
  r.psi = psi;
  r.phis = phis;
  r.phic = phic;
  if (d.pass == 0) {
    r.beta = static_cast<float>(e.beta);
    r.hs2 = static_cast<float>(e.hs2);
    r.hp2 = static_cast<float>(f.hp_len * f.hp_len);
    r.hpproj = static_cast<float>(f.hp_len * e.proj);
    r.perp2 = static_cast<float>(e.perp2);
    r.extflag = static_cast<float>(extflag);
  }
  return true;
}

// Everything that follows for a triple that crosses the sphere.
bool one_event(intensity_data& d, const SearchFrame& f, const PassFrame& p,
               StructureFactorCache& cache, EventGeometry& e) {
  event_angles(d, f, p, e);
  ++d.nev360;
  float fsec = 0, phis = 0, fcoup = 0, phic = 0;
  if (!structure_factor(d, f, cache, e.hs, e.ks, e.ls, fsec, phis)) return false;
  if (!structure_factor(d, f, cache, e.hc, e.kc, e.lc, fcoup, phic)) return false;
  const int extflag = fsec < 0.001f ? 2 : (fcoup < 0.001f ? 3 : 0);

  EventIntensity v;
  event_intensity(d, p, e, fsec, phis, fcoup, phic, v);
  // Intensities beyond the range of the reals (absurd incident intensity,
  // crystal or structure factors) end the run instead of being listed.
  if (!all_finite({v.ipk, v.idet, v.idec, v.fwhm, v.absc, v.p12, v.hwl, v.hwr})) {
    return intensities_beyond_range(d);
  }

  const float psi1 = static_cast<float>(e.psi1), psi2 = static_cast<float>(e.psi2);
  if (!store_position(d, f, e, v, fsec, phis, fcoup, phic, extflag, 1.0f, psi1)) return false;
  if (!store_position(d, f, e, v, fsec, phis, fcoup, phic, extflag, 2.0f, psi2)) return false;

  if (d.zsw_in > 0 && std::fabs(v.ipk) > d.drumin001) {
    const auto t0 = WorkClock::now();
    add_event_profile(d, v, static_cast<float>(e.halfw), psi1, psi2);
    d.sim_work.t_profile += seconds_since(t0);
  }
  return true;
}

}  // namespace

void index_limits(intensity_data& d) {
  d.hmax = static_cast<int>(2 * d.k0 * d.a_cell);
  d.kmax = static_cast<int>(2 * d.k0 * d.b_cell);
  d.lmax = static_cast<int>(2 * d.k0 * d.c_cell);
}

bool event_search(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                  StructureFactorCache& cache) {
  const auto t0 = WorkClock::now();
  const double t_sf0 = d.sim_work.t_sf, t_prof0 = d.sim_work.t_profile;
  index_limits(d);
  if (!cache.ready) sf_cache_init(cache, d);
  d.nev360 = 0;
  d.nlist = 0;
  d.nrange = 0;
  d.evtab.assign(kEventTableSize, EventRecord{});
  static const Layout blank{"/,/"};
  write_records(d.out, blank, {});

  d.sim_work.triples_box += static_cast<long long>(2 * d.hmax + 1) * (2 * d.kmax + 1) *
                            (2 * d.lmax + 1);
  bool ok = true;
  EventGeometry e;
  for (int hs = -d.hmax; hs <= d.hmax && ok; ++hs) {
    for (int ks = -d.kmax; ks <= d.kmax && ok; ++ks) {
      int lo = 0, hi = -1;
      if (!l_range(f, p, hs, ks, d.lmax, lo, hi)) continue;
      d.sim_work.triples_tested += hi - lo + 1;
      for (int ls = lo; ls <= hi; ++ls) {
        if (!crosses_sphere(f, p, hs, ks, ls, e)) continue;
        ++d.sim_work.triples_events;
        if (!one_event(d, f, p, cache, e)) {
          ok = false;
          break;
        }
      }
    }
  }
  d.nev360 = 2 * d.nev360;
  d.sim_work.t_search +=
      seconds_since(t0) - (d.sim_work.t_sf - t_sf0) - (d.sim_work.t_profile - t_prof0);
  return ok;
}

}  // namespace talvo
