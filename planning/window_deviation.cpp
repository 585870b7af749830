#include "planning/window_deviation.h"

#include <algorithm>
#include <cmath>

namespace talvo::sweep {

double deviation_bound(const DeviationRequest& q, double primary) {
  return std::max(q.tolerance * primary, q.abs_tolerance);
}

bool primary_is_weak(const DeviationRequest& q, double primary) {
  return !(q.tolerance * primary >= q.abs_tolerance);
}

DeviationSummary::DeviationSummary(std::size_t steps)
    : ratio(steps, 0.0f), grid_ratio(steps, 0.0f), relative(steps, 0.0f), cps(steps, 0.0f) {}

void DeviationSummary::merge(const DeviationSummary& o) {
  for (std::size_t j = 0; j < ratio.size() && j < o.ratio.size(); ++j) {
    ratio[j] = std::max(ratio[j], o.ratio[j]);
    grid_ratio[j] = std::max(grid_ratio[j], o.grid_ratio[j]);
    relative[j] = std::max(relative[j], o.relative[j]);
    cps[j] = std::max(cps[j], o.cps[j]);
  }
  weak = weak || o.weak;
}

namespace {

// The departure |I - I0| over the bound, over I0, and in cps, into step j.
void note_departure(DeviationSummary& s, std::size_t j, double departure, double bound, double primary,
                    bool at_grid) {
  const auto ratio = static_cast<float>(departure / bound);
  s.ratio[j] = std::max(s.ratio[j], ratio);
  if (at_grid) s.grid_ratio[j] = std::max(s.grid_ratio[j], ratio);
  const double relative = primary > 0 ? departure / primary : HUGE_VAL;
  s.relative[j] = std::max(s.relative[j], static_cast<float>(relative));
  s.cps[j] = std::max(s.cps[j], static_cast<float>(departure));
}

// The most an event can add to the calculated intensity at distance d
// (degrees) from its position: its listed intensity I times the larger of a
// Gaussian and a Lorentzian of its FWHM and, with the interference term,
// twice the geometric mean of that and the primary's intensity (the
// interference term's amplitude, whose tails fall off as 1/d only).
struct EventReach {
  double intensity = 0;      // I
  double interference = 0;   // 2 sqrt(I0 I), or 0
  double per_degree = 0;     // 2 / FWHM
  double at(double d) const {
    const double x = d * per_degree;
    const double lorentz = 1.0 / (1.0 + x * x);
    const double shape = x < 6.0 ? std::max(lorentz, std::exp(-std::log(2.0) * x * x)) : lorentz;
    return intensity * shape + interference * std::sqrt(shape);
  }
  // Beyond x = 3 (the Gaussian below the Lorentzian from x = 1 on) a bound of
  // at(d) - at(d + shift) with no root: both terms are convex and falling
  // there, so each falls by at most shift times its slope at d, and
  // |d/dx 1/(1+x^2)| <= 2/x^3, |d/dx 1/sqrt(1+x^2)| <= 1/x^2.
  double far_drop(double d, double shift) const {
    const double inv = 1.0 / (d * per_degree);
    return shift * per_degree * inv * inv * (2.0 * intensity * inv + interference);
  }
};

struct Walk {
  const PsiSteps& steps;
  std::size_t distinct;   // the psi steps that differ (the full circle's last is its first)
  std::vector<float>& extra;
  // The real step of virtual step k; -1 off the range.
  long real(long k) const {
    if (steps.circle) {
      const auto n = static_cast<long>(distinct);
      return ((k % n) + n) % n;
    }
    return k < 0 || k >= static_cast<long>(steps.count) ? -1 : k;
  }
};

// On one side of the psi an event sweeps, beyond it by d at the step next
// to it: it may come nearer by shift there (its listed position lies that
// much inside), adding reach(d) - reach(d + shift) at distance d.  Adds
// that at count steps (each step further out) with the distance of the
// first d0; step -1 or 1.
void add_side(const EventReach& r, const Walk& w, long k_first, int step, long count, double d0, double shift) {
  const double dstep = w.steps.step;
  long n = 0;
  // Off the circle, the steps before the range left out.
  if (!w.steps.circle) {
    const auto last = static_cast<long>(w.steps.count) - 1;
    if (step < 0 && k_first > last) n = k_first - last;
    if (step > 0 && k_first < 0) n = -k_first;
  }
  // Within 1.5 FWHM (x < 3) the Gaussian may count, and within 20 times
  // the shift the slope's bound would be loose: one step at a time, exact.
  const double exact = std::max(3.0 / r.per_degree, 20.0 * shift);
  for (; n < count && d0 + static_cast<double>(n) * dstep < exact; ++n) {
    const long j = w.real(k_first + step * n);
    if (j < 0) return;
    const double d = d0 + static_cast<double>(n) * dstep;
    w.extra[static_cast<std::size_t>(j)] += static_cast<float>(r.at(d) - r.at(d + shift));
  }
  // Beyond, runs of consecutive real steps, the tails' bound.
  while (n < count) {
    const long j = w.real(k_first + step * n);
    if (j < 0) return;
    const long room = step > 0 ? (w.steps.circle ? static_cast<long>(w.distinct) : static_cast<long>(w.steps.count)) - j
                               : j + 1;
    const long run = std::min(room, count - n);
    float* const out = w.extra.data() + j;
    const double d_run = d0 + static_cast<double>(n) * dstep;
    if (step > 0) {
      for (long t = 0; t < run; ++t) out[t] += static_cast<float>(r.far_drop(d_run + static_cast<double>(t) * dstep, shift));
    } else {
      for (long t = 0; t < run; ++t) out[-t] += static_cast<float>(r.far_drop(d_run + static_cast<double>(t) * dstep, shift));
    }
    n += run;
  }
}

// How far beyond the psi it sweeps an event coming nearer by shift adds at
// least small: beyond 3 FWHM its reach falls as I / x^2 + k / x (x = 2 d /
// FWHM), and what it adds is at most shift times the reach's slope,
// shift (2 / FWHM) (2 I / x^3 + k / x^2).
double reach_of(const EventReach& r, double shift, double small) {
  const double a = shift * r.per_degree;
  double x = 6.0;
  if (small > 0) {
    x = std::max({x, std::cbrt(4.0 * a * r.intensity / small), std::sqrt(2.0 * a * r.interference / small)});
  } else {
    x = HUGE_VAL;
  }
  return x / r.per_degree;
}

// What event e could add at each psi step beyond its share at its listed
// energy: inside the psi it sweeps, and outwards on either side as far as
// it adds small or more; returns small where it was cut there (the rest of
// the axis gets that everywhere), else 0.
double add_event_extra(const MovingEvent& e, const Walk& w, double primary, bool interference, double small) {
  const PsiSteps& st = w.steps;
  const EventReach r{e.intensity, interference ? 2.0 * std::sqrt(std::max(primary, 0.0) * e.intensity) : 0.0,
                     2.0 / e.fwhm};
  const auto index = [&](double psi) { return (psi - st.first) / st.step; };
  const long k0 = static_cast<long>(std::ceil(index(e.from) - 1e-9));
  const long k1 = static_cast<long>(std::floor(index(e.to) + 1e-9));
  const long limit = static_cast<long>(w.distinct);
  for (long k = k0; k <= k1 && k - k0 < limit; ++k) {
    const long j = w.real(k);
    if (j < 0) continue;
    const double x = st.first + static_cast<double>(k) * st.step;
    w.extra[static_cast<std::size_t>(j)] += static_cast<float>(r.at(0.0) - r.at(std::fabs(x - e.psi)));
  }
  const long inside = std::max(0L, k1 - k0 + 1);
  double rest = 0;
  for (int side : {-1, 1}) {
    // Towards the listed position nothing comes nearer than it is.
    const double shift = side < 0 ? e.psi - e.from : e.to - e.psi;
    if (!(shift > 0)) continue;
    const long first = side < 0 ? k0 - 1 : k1 + 1;
    const double d0 = side < 0 ? e.from - (st.first + static_cast<double>(first) * st.step)
                               : st.first + static_cast<double>(first) * st.step - e.to;
    const double reach = reach_of(r, shift, small);
    long count = st.circle ? std::max(0L, limit - inside)
                           : (side < 0 ? first + 1 : static_cast<long>(st.count) - first);
    const double needed = std::ceil((reach - d0) / st.step) + 1;
    if (needed < static_cast<double>(count)) {
      count = std::max(0L, static_cast<long>(needed));
      rest = small;
    }
    add_side(r, w, first, side, count, d0, shift);
  }
  return rest;
}

}  // namespace

void add_grid_energy(DeviationSummary& s, std::span<const float> profile, double primary,
                     const DeviationRequest& q) {
  const double bound = deviation_bound(q, primary);
  if (primary_is_weak(q, primary)) s.weak = true;
  for (std::size_t j = 0; j < profile.size() && j < s.ratio.size(); ++j)
    note_departure(s, j, std::fabs(static_cast<double>(profile[j]) - primary), bound, primary, true);
}

void add_between_energies(DeviationSummary& s, const EnergyInterval& in, const PsiSteps& steps,
                          const DeviationRequest& q, std::vector<float>& scratch) {
  const std::size_t n = std::min({in.low.size(), in.high.size(), s.ratio.size()});
  scratch.assign(n, 0.0f);
  const double primary_min = std::min(in.primary_low, in.primary_high);
  const double primary_max = std::max(in.primary_low, in.primary_high);
  const double bound = std::min(deviation_bound(q, in.primary_low), deviation_bound(q, in.primary_high));
  // What the walks leave out stays below 2 % of the bound in all, shared
  // out so that the walks are short: an event whose tail reaches as
  // sqrt(c / small) gets a share as c^(1/3) (c: how far it moves over its
  // width times its reach).
  const double interference = q.interference ? 2.0 * std::sqrt(std::max(primary_max, 0.0)) : 0.0;
  auto weight = [&](const MovingEvent& e) {
    if (!(e.to > e.from) || !(e.fwhm > 0)) return 0.0;
    const double shift = std::max(e.psi - e.from, e.to - e.psi);
    return std::cbrt(shift / e.fwhm * (e.intensity + interference * std::sqrt(e.intensity)));
  };
  double total = 0;
  for (const MovingEvent& e : in.events) total += weight(e);
  PsiSteps st = steps;
  st.count = n;
  const std::size_t distinct = st.circle && n > 1 ? n - 1 : n;
  const Walk walk{st, distinct, scratch};
  double rest = 0;
  for (const MovingEvent& e : in.events) {
    const double w = weight(e);
    if (!(w > 0)) continue;
    rest += add_event_extra(e, walk, primary_max, q.interference, 0.02 * bound * w / total);
  }
  // The full circle's last step is its first.
  if (st.circle && distinct < n) scratch[distinct] = scratch[0];
  for (std::size_t j = 0; j < n; ++j) {
    const double low = std::fabs(static_cast<double>(in.low[j]) - in.primary_low);
    const double high = std::fabs(static_cast<double>(in.high[j]) - in.primary_high);
    const double departure = std::max(low, high) + static_cast<double>(scratch[j]) + rest;
    note_departure(s, j, departure, bound, primary_min, false);
  }
}

namespace {

// The psi steps inside window, as (virtual index, real index) from its
// start: the virtual index counts on past the end of a full circle.
template <class F>
void for_steps_in(const PsiWindow& w, const PsiSteps& st, F&& f) {
  if (st.count == 0) return;
  const std::size_t distinct = st.circle && st.count > 1 ? st.count - 1 : st.count;
  const long k0 = static_cast<long>(std::ceil((w.from - st.first) / st.step - 1e-6));
  const long k1 = static_cast<long>(std::floor((w.to - st.first) / st.step + 1e-6));
  for (long k = k0; k <= k1; ++k) {
    long j = k;
    if (st.circle) {
      const auto m = static_cast<long>(distinct);
      j = ((k % m) + m) % m;
    } else if (k < 0 || k >= static_cast<long>(st.count)) {
      continue;
    }
    f(k, static_cast<std::size_t>(j));
  }
}

}  // namespace

std::vector<PsiWindow> parts_within_bound(const PsiWindow& window, const DeviationSummary& s,
                                          const PsiSteps& st) {
  std::vector<PsiWindow> parts;
  bool open = false;
  long first = 0, last = 0;
  auto close = [&] {
    if (open) parts.push_back({st.first + static_cast<double>(first) * st.step,
                               st.first + static_cast<double>(last) * st.step});
    open = false;
  };
  for_steps_in(window, st, [&](long k, std::size_t j) {
    if (s.ratio[j] <= 1.0f) {
      if (!open) first = k;
      open = true;
      last = k;
    } else {
      close();
    }
  });
  close();
  return parts;
}

double largest_deviation(const PsiWindow& window, const DeviationSummary& s, const PsiSteps& st, bool cps) {
  double worst = -1;
  for_steps_in(window, st, [&](long, std::size_t j) {
    worst = std::max(worst, static_cast<double>(cps ? s.cps[j] : s.relative[j]));
  });
  return worst;
}

PsiBetween psi_lost_between(const std::vector<PsiWindow>& windows, const DeviationSummary& s,
                            const PsiSteps& st) {
  std::size_t within = 0, lost = 0;
  for (const PsiWindow& w : windows) {
    for_steps_in(w, st, [&](long, std::size_t j) {
      if (!(s.grid_ratio[j] <= 1.0f)) return;
      ++within;
      // Lost to the motion: beyond the bound, and by more than a tenth of
      // it above what the grid energies show (a step at the bound's edge
      // is lost to any addition, however fine the grid).
      if (s.ratio[j] > 1.0f && s.ratio[j] - s.grid_ratio[j] > 0.1f) ++lost;
    });
  }
  return {static_cast<double>(within) * st.step, static_cast<double>(lost) * st.step};
}

}  // namespace talvo::sweep
