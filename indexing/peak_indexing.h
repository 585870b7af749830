// The indexing of a measured psi-scan: its peaks and dips, the calculated
// events that cause them, the offset of the measured psi scale, the peaks no
// event explains and the events that no peak shows.
#pragma once

#include <string>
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
  // The offsets searched: with whole_range (the default) every offset the
  // measured range allows (offset_range, with offset.period); else
  // offset.low ... offset.high as given.
  OffsetSearch offset;
  bool whole_range = true;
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
  // The pairs of the offset fit, per feature: measured psi minus the psi of
  // its calculated partner (NaN: none, or left out), and its variance.
  std::vector<double> pair_shift, pair_variance;
  std::vector<int> pair_partner;   // the calculated feature of each pair, -1: none

  bool matched(std::size_t peak) const;
  // psi-meas - psi-calc - offset of a feature and an event (on a circle:
  // the nearest turn).
  double residual(std::size_t peak, std::size_t event) const;
  // An event above the listing threshold, no measured feature, within the
  // measured range once moved by the offset.
  bool unseen(std::size_t event) const;
};

// Measured features above this many counting errors are strong: one that
// no calculated event explains is a warning.
inline constexpr double kStrongSignificance = 8;

// How far the indexing can be trusted, for the first lines of the report
// and the summary.
struct IndexingQuality {
  double chi2_per_pair = 0;         // chi^2 / (n - 1) of the offset fit (0: fewer than 2 pairs)
  int strong = 0;                   // measured features above kStrongSignificance
  double strong_significance = 0;   // their summed significance
  int unexplained_strong = 0;       // of them, unmatched
  double unexplained_significance = 0;
  bool trusted = false;
  std::string reason;               // why not, a plain sentence; empty when trusted
};

// Not trusted: no offset fitted, fewer than 3 pairs, an ambiguous offset,
// or strong features left unexplained that carry more than a quarter of
// the significance of all strong features.
IndexingQuality indexing_quality(const PeakIndexing& r);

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
