// The calculated psi-scan as the peak page draws it over the measured one:
// moved by the fitted offset of the psi scale (a calculated psi p stands at
// p + offset) and brought to the measured counts by the level and scale
// that fit it best, so that the fit can be judged by eye.
#pragma once

#include <vector>

namespace talvo {

struct CalculatedOverlay {
  // The moved calculated points inside the measured range, increasing psi,
  // on the measured scale (level + scale * calculated).
  std::vector<double> psi, value;
  double level = 0, scale = 1;
  bool least_squares = false;   // false: matched by the ranges (max - min) instead
};

// The calculated profile (psi and value of each point) moved by offset and
// fitted to the measured points (psi and value) by ordinary least squares,
// the calculated value at each measured psi interpolated linearly.  A scan
// of the whole circle (its range at least 360 degrees) wraps the moved
// points into it.  Where the least-squares scale is not positive (a
// calculation unlike the scan), the ranges of the two are matched instead.
CalculatedOverlay calculated_overlay(const std::vector<double>& calc_psi, const std::vector<double>& calc_value,
                                     const std::vector<double>& meas_psi, const std::vector<double>& meas_value,
                                     double offset, double psi_first, double psi_last);

}  // namespace talvo
