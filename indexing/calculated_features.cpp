/*
 * Searches the calculated profile for peaks and dips as if it were a measured scan. The measured
 * finder must have finished its own search first, because its values and errors set the one error
 * given to every calculated point. The search itself runs in the second finder, whose earlier
 * results it replaces.
 */
#include "indexing/calculated_features.h"

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

// Takes a copy because nth_element reorders it; an even count gives the upper middle value, 4 for
// {1, 2, 4, 8}.
double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// max - min of the measured values of a profile.
double range_of(const std::vector<float>& v) {
  double lo = 0, hi = 0;
  bool any = false;
  for (float x : v) {
    // PeakFinder::find skips the same values, so they must not widen the range.
    if (!(x < 1.0e20f) || !std::isfinite(x)) continue;
    lo = any ? std::min(lo, static_cast<double>(x)) : x;
    hi = any ? std::max(hi, static_cast<double>(x)) : x;
    any = true;
  }
  return hi - lo;
}

double range_of(const std::vector<double>& v) {
  if (v.empty()) return 0;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *hi - *lo;
}

}  // namespace

std::vector<MeasuredPeak> calculated_features(const MeasuredProfile& calculated,
                                              const PeakFinder& measured,
                                              const PeakSearchSettings& settings,
                                              PeakFinder& finder) {
  if (measured.state() != ScanState::usable || measured.errors().empty()) return {};
  const double measured_range = range_of(measured.values());
  const double calculated_range = range_of(calculated.value);
  const double noise = median_of(measured.errors());
  if (!(measured_range > 0) || !(calculated_range > 0) || !(noise > 0)) return {};
  MeasuredProfile scan = calculated;
  // A median error of 20 on a measured range of 1000 becomes 1 on a calculated range of 50.
  const double error = noise * calculated_range / measured_range;
  scan.sigma.assign(scan.value.size(), static_cast<float>(error));
  const std::vector<MeasuredPeak>& found = finder.find(scan, settings);
  if (finder.state() != ScanState::usable) return {};
  return found;
}

}  // namespace talvo
