// The indexing of a measured psi-scan: its peaks and dips, the calculated
// events that cause them, the offset of the measured psi scale, the peaks no
// event explains and the events that no peak shows.
#pragma once

#include <vector>

#include "indexing/calculated_events.h"
#include "indexing/measured_peaks.h"
#include "indexing/offset_fit.h"

namespace talvo {

enum class IndexingOutcome {
  indexed,             // at least one feature and one event in range
  too_few_points,      // fewer than 5 measured points
  flat_scan,           // every measured point the same
  no_peaks,            // no feature above the significance limit
  no_events_in_range,  // no calculated event within the offset range of the scan
};

// The reason why there was nothing to index; empty for `indexed`.
const char* nothing_to_index(IndexingOutcome outcome);

struct IndexingSettings {
  PeakSearchSettings search;
  OffsetSearch offset;
};

struct PeakIndexing {
  IndexingOutcome outcome = IndexingOutcome::indexed;
  double psi_first = 0, psi_last = 0;   // the measured range
  int points = 0;                       // measured points
  double spacing = 0, resolution = 0;   // degrees
  double min_significance = 0;
  std::vector<MeasuredPeak> peaks;      // increasing psi
  std::vector<CalculatedEvent> events;  // within the offset range of the scan
  std::vector<int> event_peak;          // per event: its feature or -1
  std::vector<double> peak_calc_psi;    // per feature: calculated psi, NaN if unmatched
  // The peaks and dips of the calculated profile (empty: none given, or
  // none found); the offset is fitted from them where there are any.
  std::vector<MeasuredPeak> calculated_features;
  OffsetFit fit;

  bool matched(std::size_t peak) const;
  // An event above the listing threshold, no measured feature, within the
  // measured range once moved by the offset.
  bool unseen(std::size_t event) const;
};

class PeakIndexer {
 public:
  // The offset from measured features and the events' positions.
  const PeakIndexing& index(const MeasuredProfile& scan, const std::vector<CalculatedEvent>& events,
                            const IndexingSettings& settings = {});
  // The offset from measured features and the features of the calculated
  // profile `calculated` (on a grid, without errors); the events are then
  // assigned to the measured features under it.
  const PeakIndexing& index(const MeasuredProfile& scan, const std::vector<CalculatedEvent>& events,
                            const MeasuredProfile& calculated, const IndexingSettings& settings = {});
  // The background and errors of the last scan, for the page.
  const PeakFinder& finder() const { return finder_; }

 private:
  PeakFinder finder_, calculated_finder_;
  OffsetFitter fitter_;
  PeakIndexing result_;
};

}  // namespace talvo
