// The offset of the measured psi scale from the calculated one: a coarse
// search over a grid of offsets for the one under which the calculation
// explains the measured features best, then matching and a weighted
// least-squares fit of the offset to the matched pairs, in turn, until the
// matches no longer change.
//
// With the features of the calculated profile (found like the measured
// ones) a matched measured feature gives one pair: its psi and the psi of
// the strongest calculated feature it holds, of the same shape, so that the
// top of a blend of events is no bias; tops within a width of the end of
// either scan take no part.  A feature at least 4 spacings wide: the pair
// is the shift of the calculated profile (a cubic spline through its
// points, times a scale, plus a level) that fits the measured points of the
// feature's half-height region best by weighted least squares, with the
// standard uncertainty of that fit.  A narrower one: the two tops, with
// s^2 = max(width / (2 significance), t)^2 + spacing^2 / 12: the error of
// the measured top from the counts, t from the curvature of the
// calculated top (a flat top is poorly defined), and from the grid.
//
// Without them (events only) each matched feature pairs its measured psi
// with the calculated psi of its events (their mean weighted by |net
// change|), with variance (width / (2 significance))^2 + spacing^2 / 12,
// the variance of its events' psi about their mean and (width / 10)^2; the "i-o" and "o-i" features are fitted apart
// and their offsets averaged.
//
// Pairs beyond three standard deviations leave the fit, until none is left
// beyond.  The weight of a pair is 1 / its variance; the standard
// uncertainty of the offset is sqrt(1 / sum w), times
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
  // The same, the offset fitted from the pairs of measured and calculated
  // features (the peaks and dips of the calculated profile) instead of
  // measured features and events; the events are then assigned under it.
  // Without calculated features: as above.
  const OffsetFit& fit(const std::vector<MeasuredPeak>& peaks,
                       const std::vector<CalculatedEvent>& events,
                       const std::vector<MeasuredPeak>& features, double resolution,
                       const OffsetSearch& search = {});
  // The measured points (the finder that found `peaks`) and the calculated
  // profile, for the shift of the calculated shape that fits a broad
  // feature best; both must outlive the next fit.
  void set_profiles(const PeakFinder* measured, const MeasuredProfile* calculated);
  // For every event the feature it is matched to under the fitted offset, or -1.
  const std::vector<int>& assignment() const { return assignment_; }
  // The calculated psi of every feature (its events' weighted mean), NaN
  // for an unmatched one.
  const std::vector<double>& calculated_psi() const { return calc_psi_; }

 private:
  void pairs_of(const std::vector<MeasuredPeak>& peaks, const std::vector<CalculatedEvent>& events);
  void profile_pairs_of(const std::vector<MeasuredPeak>& peaks,
                        const std::vector<MeasuredPeak>& features);
  void least_squares(const std::vector<MeasuredPeak>& peaks);
  struct Shift {
    bool fitted = false;
    double offset = 0, u = 0;
  };
  Shift shape_shift(const MeasuredPeak& p, double start) const;
  double calculated_at(double psi) const;

  PeakMatcher matcher_;
  OffsetFit fit_;
  std::vector<int> assignment_, previous_;
  std::vector<double> calc_psi_, spread_, weight_sum_;
  std::vector<int> feature_assignment_;   // per calculated feature: its measured one or -1
  std::vector<CalculatedEvent> targets_;   // the calculated features as positions
  // The pairs of the fit, per measured feature: the calculated psi (NaN:
  // none), its variance, and the group it is fitted
  // in (0 i-o, 1 o-i: its strongest event; 0 for calculated features).
  std::vector<double> pair_psi_, var_;
  std::vector<int> group_;
  double spacing_ = 0;
  const PeakFinder* measured_ = nullptr;        // the measured points, their errors
  const MeasuredProfile* calculated_ = nullptr;  // the calculated profile
  std::vector<double> curvature_;   // of the spline through the calculated points
};

}  // namespace talvo
