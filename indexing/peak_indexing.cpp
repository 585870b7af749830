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

bool PeakIndexing::unseen(std::size_t event) const {
  if (event >= events.size() || event_peak[event] >= 0) return false;
  const double psi = events[event].psi + fit.offset;
  return points > 0 && psi_first <= psi && psi <= psi_last;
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
  const double reach = settings.offset.range;
  for (const CalculatedEvent& e : events) {
    if (r.points > 0 && r.psi_first - reach <= e.psi && e.psi <= r.psi_last + reach) {
      r.events.push_back(e);
    }
  }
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
  fitter_.set_profiles(&finder_, &calculated);
  r.fit = fitter_.fit(r.peaks, r.events, r.calculated_features, r.resolution, settings.offset);
  fitter_.set_profiles(nullptr, nullptr);
  r.event_peak = fitter_.assignment();
  r.peak_calc_psi = fitter_.calculated_psi();
  return r;
}

}  // namespace talvo
