// The offset of the measured psi scale from the calculated one: a search
// over every offset the scan allows (the whole circle for a scan of 360
// degrees) by the correlation of the measured and calculated feature
// lists, the best candidates each fitted (matching and a weighted
// least-squares fit of the offset to the matched pairs, in turn, until the
// matches no longer change); the one that explains the measured features
// best is the offset, the best other one and the images of the offset by
// the period of the primary's axis are kept to judge its ambiguity.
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

// One offset the search found worth a fit: where its fit ended and how
// much of the measured scan the calculation explains there.
struct OffsetCandidate {
  double offset = 0;         // fitted, degrees
  double score = 0;          // explained significance (PeakMatcher::score)
};

struct OffsetFit {
  bool fitted = false;       // at least one pair
  bool converged = false;    // the matches stopped changing
  double coarse = 0;         // the best offset of the search grid, degrees
  double score = 0;          // explained significance at the fitted offset
  // The best offset that is no symmetry image of the fitted one (has_second
  // false: the search found none), and its explained significance.
  bool has_second = false;
  OffsetCandidate second;
  // The period of the primary's axis (360 / n, 0: a 1-fold axis) and the
  // images of the fitted offset by it within the searched offsets; two or
  // more: the scan cannot tell them apart.
  double period = 0;
  std::vector<double> images;
  // Ambiguous: images of the offset within the searched range, or a second
  // offset that explains at least kAmbiguousShare as much as the best.
  bool ambiguous = false;
  std::vector<double> candidates;   // every candidate offset when ambiguous, increasing
  double searched_low = 0, searched_high = 0;   // the offsets searched, degrees
  bool circular = false;     // the whole circle searched (offsets modulo 360)
  double offset = 0;         // measured psi - calculated psi, degrees
  double uncertainty = 0;    // its standard uncertainty, degrees
  double chi2 = 0;           // weighted sum of squared residuals
  int pairs = 0;             // matched features in the fit
  int iterations = 0;        // rounds of matching and fitting
};

// A second offset that explains at least this share of the significance
// the best one explains makes the offset ambiguous.
inline constexpr double kAmbiguousShare = 0.8;

struct OffsetSearch {
  // The offsets searched, degrees; circular: the scan covers the whole
  // circle and offsets are taken modulo 360 (low, high then -180, 180).
  double low = -1, high = 1;
  bool circular = false;
  // The period of the scan from the symmetry of the primary's axis: 360 /
  // n for an n-fold axis, 0 for none.
  double period = 0;
  int max_iterations = 50;
};

// The offsets a scan of psi_first ... psi_last allows: the whole circle
// when it covers 360 degrees, else up to half its range either way (so
// that at least half of it overlaps the calculation), at least 1 degree.
OffsetSearch offset_range(double psi_first, double psi_last, double period);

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
  // The pairs of the last fit, per measured feature: measured psi minus
  // the psi of its calculated partner (NaN: none; the pairs the
  // three-standard-deviation rule left out of the offset fit included: a
  // feature moved by a wrong cell or wavelength is no outlier for the
  // refinement), and its variance.
  const std::vector<double>& pair_shift() const { return pair_shift_; }
  const std::vector<double>& pair_variance() const { return pair_var_; }
  // The calculated feature (index of the features given) of each pair, -1: none.
  const std::vector<int>& pair_partner() const { return pair_partner_; }
  // For every event the feature it is matched to under the fitted offset, or -1.
  const std::vector<int>& assignment() const { return assignment_; }
  // The calculated psi of every feature (its events' weighted mean), NaN
  // for an unmatched one.
  const std::vector<double>& calculated_psi() const { return calc_psi_; }

 private:
  void pairs_of(const std::vector<MeasuredPeak>& peaks, const std::vector<CalculatedEvent>& events,
                double offset);
  void profile_pairs_of(const std::vector<MeasuredPeak>& peaks,
                        const std::vector<MeasuredPeak>& features);
  void least_squares(const std::vector<MeasuredPeak>& peaks);
  // The pairs of one direction (i-o, o-i) in the least squares: sums of w
  // and w r, count, and the mean and standard uncertainty of the offset.
  struct Side {
    double sw = 0, swr = 0, chi2 = 0, mean = 0, u = 0;
    int n = 0;
  };
  // The factor of the scatter of a side: sqrt(chi^2 / (n - 1)) where that
  // exceeds 1.
  static double scatter_factor(const Side& s);
  // The chi^2 of both sides about their means, of the pairs in the fit.
  void scatter(const std::vector<MeasuredPeak>& peaks, const std::vector<double>& w, Side* side) const;
  // One round of leaving out the pairs beyond three standard deviations
  // of the scatter (weight 0), the means of the rest; false where none left.
  bool clip_pairs(const std::vector<MeasuredPeak>& peaks, std::vector<double>& w, Side* side);
  // The search grid of explained significance over the offsets, by
  // summing, feature by feature, the best score of any calculated position.
  std::vector<double> coarse_candidates(const std::vector<MeasuredPeak>& peaks,
                                        const std::vector<CalculatedEvent>& targets,
                                        double resolution, const OffsetSearch& search);
  // The fit from one start offset; fit_ holds it.
  void fit_from(double start, const std::vector<MeasuredPeak>& peaks,
                const std::vector<CalculatedEvent>& events, const std::vector<MeasuredPeak>& features,
                bool profile, double resolution, const OffsetSearch& search);
  // The positions to match: the calculated features (or else the events),
  // with their copies a circle away for a circular scan, and in increasing psi.
  void set_targets(const std::vector<CalculatedEvent>& events, const std::vector<MeasuredPeak>& features,
                   bool profile);
  // The images of the fitted offset, the second best offset, and whether
  // the offset is ambiguous, from the fitted candidates.
  void judge_ambiguity(const std::vector<OffsetCandidate>& found, const std::vector<double>& images,
                       double start, double resolution, const OffsetSearch& search);
  // The pairs of the final fit as shifts, and the events of every feature.
  void keep_pairs(const std::vector<MeasuredPeak>& peaks, const std::vector<CalculatedEvent>& events,
                  std::size_t given_features, bool profile, double resolution);
  // Assigns every event (with its copies a circle away, for a circular scan).
  void assign_events(const std::vector<MeasuredPeak>& peaks, const std::vector<CalculatedEvent>& events,
                     double offset, double resolution);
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
  std::vector<CalculatedEvent> sorted_targets_;   // the same in increasing psi
  // The pairs of the fit, per measured feature: the calculated psi (NaN:
  // none), its variance, and the group it is fitted
  // in (0 i-o, 1 o-i: its strongest event; 0 for calculated features).
  std::vector<double> pair_psi_, var_, pair_shift_, pair_var_;
  bool circular_ = false;
  std::vector<char> kept_;
  std::vector<int> partner_, pair_partner_;   // per measured feature: its calculated partner   // per measured feature: its pair stayed in the fit
  std::vector<CalculatedEvent> wrapped_events_;   // events and their copies +-360 (circular)
  std::vector<int> group_;
  double spacing_ = 0;
  const PeakFinder* measured_ = nullptr;        // the measured points, their errors
  const MeasuredProfile* calculated_ = nullptr;  // the calculated profile
  std::vector<double> curvature_;   // of the spline through the calculated points
};

}  // namespace talvo
