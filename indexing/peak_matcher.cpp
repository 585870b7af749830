/*
 * Measures how far events lie from features in units of each feature's tolerance, and uses that
 * distance in two ways. The assignment goes event by event and gives each at most one feature; the
 * score goes feature by feature and takes the nearest event, so one event may count for several
 * features there.
 */
#include "indexing/peak_matcher.h"

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

// The distance of an event from a feature, in tolerances; above 1: no match.
double scaled_distance(const MeasuredPeak& p, const CalculatedEvent& e, double offset,
                       double resolution) {
  // With width 0.4 and resolution 0.1 the tolerance is 0.3: an event 0.12 away scores 0.4, or 0.8
  // if its sign differs.
  const double d = std::fabs(p.psi - (e.psi + offset)) / match_tolerance(p, resolution);
  const bool same_sign = (e.height < 0) == p.dip;
  return same_sign ? d : 2 * d;
}

}  // namespace

double match_tolerance(const MeasuredPeak& p, double resolution) {
  return std::max(resolution, 0.75 * p.width);
}

const std::vector<int>& PeakMatcher::assign(const std::vector<MeasuredPeak>& peaks,
                                            const std::vector<CalculatedEvent>& events,
                                            double offset, double resolution) {
  assignment_.assign(events.size(), -1);
  for (std::size_t k = 0; k < events.size(); ++k) {
    double best = 1;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      const double d = scaled_distance(peaks[i], events[k], offset, resolution);
      // An event exactly at the tolerance still matches, and of two equally near features the
      // later one wins.
      if (d <= best) {
        best = d;
        assignment_[k] = static_cast<int>(i);
      }
    }
  }
  return assignment_;
}

double PeakMatcher::score(const std::vector<MeasuredPeak>& peaks,
                          const std::vector<CalculatedEvent>& events, double offset,
                          double resolution) const {
  double sum = 0;
  for (const MeasuredPeak& p : peaks) {
    // The events near the feature: psi + offset within two tolerances.
    const double tol = match_tolerance(p, resolution);
    const double target = p.psi - offset;
    // The binary search needs the events in increasing psi.
    auto it = std::lower_bound(events.begin(), events.end(), target - 2 * tol,
                               [](const CalculatedEvent& e, double v) { return e.psi < v; });
    double best = 1;
    for (; it != events.end() && it->psi <= target + 2 * tol; ++it) {
      best = std::min(best, scaled_distance(p, *it, offset, resolution));
    }
    // A significance of 50 is capped at 20; with best 0.5 it adds 20 * 0.75 = 15.
    if (best < 1) sum += std::min(p.significance, 20.0) * (1 - best * best);
  }
  return sum;
}

}  // namespace talvo
