// The peaks and dips of the calculated psi-scan, found by the finder of the
// measured scan with its resolution and merging rules, so that a measured
// feature and its calculated one are the maxima (or minima) of the same
// shape: of a blend of overlapping events as much as of a single event.
//
// The calculated profile has no noise.  Every point is given the typical
// counting error of the measured scan, brought to the calculated scale by
// the ratio of the two scans' ranges: the calculated features are the ones
// the measured scan can show, resolved as it resolves them.
#pragma once

#include <vector>

#include "indexing/measured_peaks.h"

namespace talvo {

// `calculated` on its grid (no errors given); `measured` the finder that
// has just searched the measured scan.  Empty where either scan is unusable
// or flat.
std::vector<MeasuredPeak> calculated_features(const MeasuredProfile& calculated,
                                              const PeakFinder& measured,
                                              const PeakSearchSettings& settings,
                                              PeakFinder& finder);

}  // namespace talvo
