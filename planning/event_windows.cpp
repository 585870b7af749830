/*
 * Finds the psi left free by events: those above the threshold become blocked intervals, and the
 * gaps between the sorted intervals are the windows. event_free_windows does this for one list of
 * events, and the sort between its two steps is required by windows_between. BlockedPsi gathers
 * intervals over several calls and keeps them sorted and joined; when blocked_intervals returns
 * false, the caller has to record that with block_whole, as the intervals alone do not show it.
 */
#include "planning/event_windows.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace talvo::sweep {

bool full_circle(const WindowRequest& r) { return r.psi_to - r.psi_from >= 360.0 - 1e-9; }

double event_margin(const MapEvent& e, const WindowRequest& r) {
  return r.margin >= 0 ? r.margin : 0.5 * std::fabs(e.fwhm);
}

bool blocked_intervals(const std::vector<MapEvent>& events, const WindowRequest& r,
                       std::vector<std::pair<double, double>>& blocked) {
  const bool circle = full_circle(r);
  const double lo = r.psi_from;
  const double hi = circle ? r.psi_from + 360.0 : r.psi_to;
  blocked.reserve(blocked.size() + events.size());
  for (const auto& e : events) {
    if (!(e.intensity > r.threshold)) continue;
    const double m = event_margin(e, r);
    double a = e.psi - m, b = e.psi + m;
    if (circle) {
      // Brings the event into the turn that starts at lo: with lo = 0, a psi of 370 is moved to
      // 10.
      const double shift = 360.0 * std::floor((e.psi - lo) / 360.0);
      a -= shift;
      b -= shift;
      if (b - a >= 360.0) return false;
      if (a < lo) blocked.emplace_back(a + 360.0, hi);
      // An event at 359 with margin 2 on 0 to 360 blocks 0 to 1 here and 357 to 360 below.
      if (b > hi) blocked.emplace_back(lo, b - 360.0);
    }
    // Without a circle, an event beyond the range gives a reversed pair, such as 99 to 90, which
    // windows_between skips.
    blocked.emplace_back(std::max(a, lo), std::min(b, hi));
  }
  return true;
}

void BlockedPsi::add(std::vector<std::pair<double, double>> intervals) {
  std::sort(intervals.begin(), intervals.end());
  std::vector<std::pair<double, double>> joined;
  joined.reserve(union_.size() + intervals.size());
  auto put = [&joined](const std::pair<double, double>& iv) {
    // Touching intervals leave no gap between them: one.
    if (!joined.empty() && !(iv.first > joined.back().second)) {
      joined.back().second = std::max(joined.back().second, iv.second);
    } else {
      joined.push_back(iv);
    }
  };
  std::size_t i = 0, k = 0;
  while (i < union_.size() || k < intervals.size()) {
    // Merges two sorted lists, so put sees the starts in ascending order and need compare with the
    // last joined interval only.
    if (k >= intervals.size() || (i < union_.size() && union_[i] < intervals[k])) {
      put(union_[i++]);
    } else {
      put(intervals[k++]);
    }
  }
  union_.swap(joined);
}

std::vector<PsiWindow> windows_between(const std::vector<std::pair<double, double>>& sorted_blocked,
                                       const WindowRequest& r) {
  const bool circle = full_circle(r);
  const double lo = r.psi_from;
  const double hi = circle ? r.psi_from + 360.0 : r.psi_to;
  std::vector<PsiWindow> gaps;
  double at = lo;
  for (const auto& [a, b] : sorted_blocked) {
    if (b < lo || a > hi) continue;
    if (a > at) gaps.push_back({at, a});
    // Intervals may nest: after 10 to 50, one of 20 to 30 must not pull the position back.
    at = std::max(at, b);
  }
  if (at < hi) gaps.push_back({at, hi});
  // On the circle the gap at the end and the one at the start are one window.
  if (circle && gaps.size() >= 2 && gaps.front().from == lo && gaps.back().to == hi) {
    // Gaps of 0 to 10 and 350 to 360 become 350 to 370. The test for two gaps keeps a circle
    // without events from being joined to itself.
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

std::vector<PsiWindow> event_free_windows(const std::vector<MapEvent>& events,
                                          const WindowRequest& r) {
  // The blocked intervals, inside [lo, hi]; on the circle an interval
  // across an end is split in two.
  std::vector<std::pair<double, double>> blocked;
  if (!blocked_intervals(events, r, blocked)) return {};
  std::sort(blocked.begin(), blocked.end());
  return windows_between(blocked, r);
}

}  // namespace talvo::sweep
