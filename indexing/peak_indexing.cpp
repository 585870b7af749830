/*
 * Turns a measured psi-scan and a list of calculated events into one result: the finder extracts
 * the features, the events within reach of the offset search are kept, and the fitter matches the
 * two and fits the offset. Scans with nothing to match leave early with an outcome that
 * nothing_to_index puts into words. The queries on the result and indexing_quality work from what
 * the run stored, so they need a finished index call. The indexer holds its result as a member, so
 * a new call overwrites what the previous one returned by reference.
 */
#include "indexing/peak_indexing.h"

#include <cmath>

#include "indexing/calculated_features.h"

namespace talvo {

const char* nothing_to_index(IndexingOutcome outcome) {
  switch (outcome) {
    case IndexingOutcome::indexed: return "";
    case IndexingOutcome::too_few_points:
      return "nothing to index: fewer than 5 measured points in the psi range";
    case IndexingOutcome::flat_scan: return "nothing to index: the measured scan is flat";
    case IndexingOutcome::no_peaks:
      return "nothing to index: no peak or dip above the significance limit in the measured scan";
    case IndexingOutcome::no_events_in_range:
      return "nothing to index: no calculated event within the offset range of the measured scan";
  }
  return "";
}

bool PeakIndexing::matched(std::size_t peak) const {
  return peak < peak_calc_psi.size() && !std::isnan(peak_calc_psi[peak]);
}

double PeakIndexing::residual(std::size_t peak, std::size_t event) const {
  double d = peaks[peak].psi - events[event].psi - fit.offset;
  // Brings the difference to the nearest turn: 350 becomes 350 - 360 = -10.
  if (fit.circular) d -= 360.0 * std::round(d / 360.0);
  return d;
}

bool PeakIndexing::unseen(std::size_t event) const {
  if (event >= events.size() || event_peak[event] >= 0) return false;
  double psi = events[event].psi + fit.offset;
  // fmod keeps the sign of its first argument, hence the added 360 and the second fmod: with
  // psi_first 10, a psi of -20 gives -30, then 330, and lands at 340.
  if (fit.circular) {
    // On the circle: the place within the measured turn.
    psi = psi_first + std::fmod(std::fmod(psi - psi_first, 360.0) + 360.0, 360.0);
  }
  return points > 0 && psi_first <= psi && psi <= psi_last;
}

IndexingQuality indexing_quality(const PeakIndexing& r) {
  IndexingQuality q;
  const OffsetFit& f = r.fit;
  // One parameter, the offset, is fitted, so n pairs leave n - 1 degrees of freedom; a single pair
  // leaves the value at 0.
  if (f.pairs > 1) q.chi2_per_pair = f.chi2 / (f.pairs - 1);
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const MeasuredPeak& p = r.peaks[i];
    if (!(p.significance > kStrongSignificance)) continue;
    ++q.strong;
    q.strong_significance += p.significance;
    if (r.matched(i)) continue;
    ++q.unexplained_strong;
    q.unexplained_significance += p.significance;
  }
  // The first reason that applies is the one reported, so the later branches can count on a fitted
  // offset.
  if (!f.fitted) {
    q.reason = "no offset could be fitted.";
  } else if (f.pairs < 3) {
    q.reason = "too few matched pairs (" + std::to_string(f.pairs) + ", at least 3 are needed).";
  } else if (f.ambiguous) {
    q.reason = f.images.size() > 1
                   ? "the offset is ambiguous: the primary lies on a " +
                         std::to_string(static_cast<int>(std::lround(360.0 / f.period))) +
                         "-fold axis, and the scan cannot tell offsets apart that differ by its period."
                   : "the offset is ambiguous: another offset explains the scan nearly as well.";
  } else if (q.unexplained_significance > 0.25 * q.strong_significance) {
    // Strong significances of 40, 12 and 10 sum to 62, a quarter of which is 15.5: leaving out the
    // 10 is tolerated, leaving out the 40 is not. Without strong features the test is 0 > 0, hence
    // false.
    q.reason = "strong measured features are left unexplained (" + std::to_string(q.unexplained_strong) +
               " of " + std::to_string(q.strong) + "): the offset or the orientation may be wrong.";
  }
  q.trusted = q.reason.empty();
  return q;
}

const PeakIndexing& PeakIndexer::index(const MeasuredProfile& scan,
                                       const std::vector<CalculatedEvent>& events,
                                       const IndexingSettings& settings) {
  return index(scan, events, MeasuredProfile{}, settings);
}

const PeakIndexing& PeakIndexer::index(const MeasuredProfile& scan,
                                       const std::vector<CalculatedEvent>& events,
                                       const MeasuredProfile& calculated,
                                       const IndexingSettings& settings) {
  result_ = PeakIndexing{};
  PeakIndexing& r = result_;
  r.min_significance = settings.search.min_significance;
  r.peaks = finder_.find(scan, settings.search);
  const auto& psi = finder_.psi();
  r.points = static_cast<int>(psi.size());
  if (!psi.empty()) {
    r.psi_first = psi.front();
    r.psi_last = psi.back();
  }
  r.spacing = finder_.spacing();
  r.resolution = finder_.resolution();
  OffsetSearch search = settings.offset;
  if (settings.whole_range && r.points > 0) {
    search = offset_range(r.psi_first, r.psi_last, settings.offset.period);
    // offset_range is given no iteration limit, so the one from the settings is carried over.
    search.max_iterations = settings.offset.max_iterations;
  }
  // The larger side counts both ways: offsets from -1 to 3 give a reach of 3, so some events may
  // be kept that no searched offset moves into the scan.
  const double reach = search.circular ? 360.0 : std::max(std::fabs(search.low), std::fabs(search.high));
  for (const CalculatedEvent& e : events) {
    if (r.points > 0 && r.psi_first - reach <= e.psi && e.psi <= r.psi_last + reach) {
      r.events.push_back(e);
    }
  }
  // Sized before the early return, because unseen indexes event_peak for a kept event without
  // checking its length.
  r.event_peak.assign(r.events.size(), -1);
  r.peak_calc_psi.assign(r.peaks.size(), std::nan(""));

  if (finder_.state() == ScanState::too_few_points) {
    r.outcome = IndexingOutcome::too_few_points;
  } else if (finder_.state() == ScanState::flat) {
    r.outcome = IndexingOutcome::flat_scan;
  } else if (r.peaks.empty()) {
    r.outcome = IndexingOutcome::no_peaks;
  } else if (r.events.empty()) {
    r.outcome = IndexingOutcome::no_events_in_range;
  }
  if (r.outcome != IndexingOutcome::indexed) return r;

  if (!calculated.value.empty()) {
    r.calculated_features = calculated_features(calculated, finder_, settings.search, calculated_finder_);
  }
  // The fitter holds plain pointers, and the calculated profile belongs to the caller (a temporary
  // in the shorter overload), so they are reset right after the fit.
  fitter_.set_profiles(&finder_, &calculated);
  r.fit = fitter_.fit(r.peaks, r.events, r.calculated_features, r.resolution, search);
  fitter_.set_profiles(nullptr, nullptr);
  // These indices refer to r.events, the filtered list given to the fit, not to the caller's
  // events.
  r.event_peak = fitter_.assignment();
  r.pair_shift = fitter_.pair_shift();
  r.pair_variance = fitter_.pair_variance();
  r.pair_partner = fitter_.pair_partner();
  r.peak_calc_psi = fitter_.calculated_psi();
  return r;
}

}  // namespace talvo
