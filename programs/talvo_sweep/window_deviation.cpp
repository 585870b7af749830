#include "programs/talvo_sweep/window_deviation.h"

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
// (degrees) from its position: its listed intensity times the larger of a
// Gaussian and a Lorentzian of its FWHM and, with the interference term,
// twice the geometric mean of that and the primary's intensity (the
// interference term's amplitude, whose tails fall off as 1/d only).
double event_reach(const MovingEvent& e, double d, double primary, bool interference) {
  const double x = 2.0 * d / e.fwhm;
  double shape = 1.0 / (1.0 + x * x);
  if (x < 6.0) shape = std::max(shape, std::exp(-std::log(2.0) * x * x));
  const double direct = e.intensity * shape;
  return interference ? direct + 2.0 * std::sqrt(std::max(primary, 0.0) * direct) : direct;
}

struct Walk {
  const PsiSteps& steps;
  std::size_t distinct;   // the psi steps that differ (the full circle's last is its first)
  std::vector<float>& extra;
  void add(long k, double value) const {
    long j = k;
    if (steps.circle) {
      const auto n = static_cast<long>(distinct);
      j = ((k % n) + n) % n;
    } else if (k < 0 || k >= static_cast<long>(steps.count)) {
      return;
    }
    extra[static_cast<std::size_t>(j)] += static_cast<float>(value);
    if (steps.circle && j == 0 && distinct < steps.count) extra[distinct] += static_cast<float>(value);
  }
};

// What event e could add at each psi step beyond its share at its listed
// energy, from the steps inside the psi it sweeps outwards until that falls
// below small (and the step is two FWHM away); returns small when the walk
// stopped early (the rest of the axis gets it everywhere) or 0.
double add_event_extra(const MovingEvent& e, const Walk& w, double primary, bool interference, double small) {
  const PsiSteps& st = w.steps;
  const auto index = [&](double psi) { return (psi - st.first) / st.step; };
  const long k0 = static_cast<long>(std::ceil(index(e.from) - 1e-9));
  const long k1 = static_cast<long>(std::floor(index(e.to) + 1e-9));
  const auto extra = [&](long k) {
    const double x = st.first + static_cast<double>(k) * st.step;
    const double near = x < e.from ? e.from - x : (x > e.to ? x - e.to : 0.0);
    return std::make_pair(near, event_reach(e, near, primary, interference) -
                                    event_reach(e, std::fabs(x - e.psi), primary, interference));
  };
  const long limit = static_cast<long>(w.distinct);
  for (long k = k0; k <= k1 && k - k0 < limit; ++k) w.add(k, extra(k).second);
  bool cut = false;
  for (int side : {-1, 1}) {
    const long start = side < 0 ? k0 - 1 : k1 + 1;
    for (long n = 0;; ++n) {
      const long k = start + side * n;
      if (st.circle ? n + (k1 - k0 + 1) >= limit : (k < 0 || k >= static_cast<long>(st.count))) break;
      const auto [near, value] = extra(k);
      if (near > 2.0 * e.fwhm && value < small) {
        cut = true;
        break;
      }
      w.add(k, value);
    }
  }
  return cut ? small : 0.0;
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
  std::size_t moving = 0;
  for (const MovingEvent& e : in.events) moving += e.to > e.from && e.fwhm > 0 ? 1 : 0;
  // What the walks leave out stays below 2 % of the bound in all.
  const double small = moving > 0 ? 0.02 * bound / static_cast<double>(moving) : 0.0;
  PsiSteps st = steps;
  st.count = n;
  const std::size_t distinct = st.circle && n > 1 ? n - 1 : n;
  const Walk walk{st, distinct, scratch};
  double rest = 0;
  for (const MovingEvent& e : in.events) {
    if (!(e.to > e.from) || !(e.fwhm > 0)) continue;
    rest += add_event_extra(e, walk, primary_max, q.interference, small);
  }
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
