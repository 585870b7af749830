// The offset of the measured psi scale from the calculated one: a coarse
// search over a grid of offsets for the one under which the events explain
// the measured features best, then matching and a weighted least-squares
// fit of the offset to the matched pairs, in turn, until the matches no
// longer change.
//
// Each matched feature gives one pair: its measured psi and the calculated
// psi of its events (their mean weighted by |net change|).  The weight of a
// pair is 1 / s^2 with s^2 = (width / (2 significance))^2 + spacing^2 / 12
// + v: the error of the position from the counts and from the grid, and the
// variance v of its events' psi (with the same weights) about their mean,
// since the maximum of a blend of events lies anywhere among them.  The
// standard uncertainty of the offset is sqrt(1 / sum w), times
// sqrt(chi^2 / (n - 1)) where that exceeds 1.
#pragma once

#include <vector>

#include "indexing/calculated_events.h"
#include "indexing/measured_peaks.h"
#include "indexing/peak_matcher.h"

namespace talvo {

struct OffsetFit {
  bool fitted = false;       // at least one pair
  bool converged = false;    // the matches stopped changing
  double coarse = 0;         // the best offset of the grid, degrees
  double offset = 0;         // measured psi - calculated psi, degrees
  double uncertainty = 0;    // its standard uncertainty, degrees
  double chi2 = 0;           // weighted sum of squared residuals
  int pairs = 0;             // matched features in the fit
  int iterations = 0;        // rounds of matching and fitting
};

struct OffsetSearch {
  double range = 1;          // the coarse grid covers -range ... +range degrees
  int max_iterations = 50;
};

class OffsetFitter {
 public:
  const OffsetFit& fit(const std::vector<MeasuredPeak>& peaks,
                       const std::vector<CalculatedEvent>& events, double resolution,
                       const OffsetSearch& search = {});
  // For every event the feature it is matched to under the fitted offset, or -1.
  const std::vector<int>& assignment() const { return assignment_; }
  // The calculated psi of every feature (its events' weighted mean), NaN
  // for an unmatched one.
  const std::vector<double>& calculated_psi() const { return calc_psi_; }

 private:
  void pairs_of(const std::vector<MeasuredPeak>& peaks, const std::vector<CalculatedEvent>& events);
  void least_squares(const std::vector<MeasuredPeak>& peaks, double spacing);

  PeakMatcher matcher_;
  OffsetFit fit_;
  std::vector<int> assignment_, previous_;
  std::vector<double> calc_psi_, spread_, weight_sum_;
  std::vector<int> direction_;   // per feature: 0 i-o, 1 o-i (its strongest event)
};

}  // namespace talvo
