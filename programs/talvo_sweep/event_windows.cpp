/*
 * Turns events into blocked stretches of psi and returns what lies between them. Events of all
 * energies are pooled, so a window is free at every point loaded. A full circle is handled as
 * exactly 360 degrees from psi_from, with the gaps at its two ends joined.
 */
#include "programs/talvo_sweep/event_windows.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace talvo::sweep {

bool full_circle(const WindowRequest& r) { return r.psi_to - r.psi_from >= 360.0 - 1e-9; }

double event_margin(const MapEvent& e, const WindowRequest& r) {
  // A margin of 0 is a real margin; only a negative one selects the half width.
  return r.margin >= 0 ? r.margin : 0.5 * std::fabs(e.fwhm);
}

std::vector<PsiWindow> event_free_windows(const std::vector<MapEvent>& events,
                                          const WindowRequest& r) {
  const bool circle = full_circle(r);
  const double lo = r.psi_from;
  const double hi = circle ? r.psi_from + 360.0 : r.psi_to;
  // The blocked intervals, inside [lo, hi]; on the circle an interval
  // across an end is split in two.
  std::vector<std::pair<double, double>> blocked;
  blocked.reserve(events.size());
  for (const auto& e : events) {
    if (!(e.intensity > r.threshold)) continue;
    const double m = event_margin(e, r);
    double a = e.psi - m, b = e.psi + m;
    if (circle) {
      // Brings the centre into the circle: with lo = 0, 365 becomes 5 and -10 becomes 350.
      const double shift = 360.0 * std::floor((e.psi - lo) / 360.0);
      a -= shift;
      b -= shift;
      if (b - a >= 360.0) return {};
      if (a < lo) blocked.emplace_back(a + 360.0, hi);
      if (b > hi) blocked.emplace_back(lo, b - 360.0);
    }
    blocked.emplace_back(std::max(a, lo), std::min(b, hi));
  }
  std::sort(blocked.begin(), blocked.end());
  std::vector<PsiWindow> gaps;
  double at = lo;
  // at is the furthest blocked end so far, so overlapping or nested intervals open no false gap.
  for (const auto& [a, b] : blocked) {
    if (b < lo || a > hi) continue;
    if (a > at) gaps.push_back({at, a});
    at = std::max(at, b);
  }
  if (at < hi) gaps.push_back({at, hi});
  // On the circle the gap at the end and the one at the start are one window.
  if (circle && gaps.size() >= 2 && gaps.front().from == lo && gaps.back().to == hi) {
    // From 0 to 360, gaps 0 to 89 and 201 to 360 become 201 to 449.
    gaps.back().to = gaps.front().to + 360.0;
    gaps.erase(gaps.begin());
  }
  std::vector<PsiWindow> windows;
  for (const auto& g : gaps) {
    if (g.width() >= r.min_width && g.width() > 0) windows.push_back(g);
  }
  std::stable_sort(windows.begin(), windows.end(), [](const PsiWindow& a, const PsiWindow& b) {
    if (a.width() != b.width()) return a.width() > b.width();
    return a.from < b.from;
  });
  return windows;
}

}  // namespace talvo::sweep
