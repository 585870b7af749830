// Which calculated event explains which measured peak, at a given offset of
// the measured psi scale: every event goes to the nearest measured feature
// within that feature's tolerance (a feature of the other sign counts twice
// as far), so that a feature may hold several events (unresolved positions,
// the two lines of a doublet) and an event belongs to one feature at most.
#pragma once

#include <vector>

#include "indexing/calculated_events.h"
#include "indexing/measured_peaks.h"

namespace talvo {

// How far from a measured feature an event may lie and still be its cause:
// the resolution of the scan or three quarters of the feature's width.
double match_tolerance(const MeasuredPeak& p, double resolution);

class PeakMatcher {
 public:
  // For every event (psi increasing), the index of its feature or -1.  An
  // event at psi is seen at psi + offset.
  const std::vector<int>& assign(const std::vector<MeasuredPeak>& peaks,
                                 const std::vector<CalculatedEvent>& events, double offset,
                                 double resolution);

  // How well the events explain the features at this offset: the sum over
  // the features of min(significance, 20) (1 - (d / tolerance)^2), d the
  // distance to the nearest event, for the features within tolerance.
  double score(const std::vector<MeasuredPeak>& peaks, const std::vector<CalculatedEvent>& events,
               double offset, double resolution) const;

 private:
  std::vector<int> assignment_;
};

}  // namespace talvo
