#include "indexing/calculated_overlay.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace talvo {

namespace {

constexpr double kWholeCircle = 360.0 - 1e-6;

// psi brought into first .. first + 360 where the scan is a whole circle.
double wrapped(double psi, double first, bool circle) {
  if (!circle) return psi;
  const double t = std::fmod(psi - first, 360.0);
  return first + (t < 0 ? t + 360.0 : t);
}

// The calculated value at psi by linear interpolation between its points
// (increasing psi); NaN outside them.
double interpolated(const std::vector<std::pair<double, double>>& pts, double psi) {
  if (pts.empty() || psi < pts.front().first || psi > pts.back().first) return std::nan("");
  const auto hi = std::lower_bound(pts.begin(), pts.end(), psi,
                                   [](const std::pair<double, double>& p, double x) { return p.first < x; });
  if (hi == pts.begin()) return hi->second;
  const auto lo = hi - 1;
  const double span = hi->first - lo->first;
  if (!(span > 0)) return hi->second;
  return lo->second + (hi->second - lo->second) * (psi - lo->first) / span;
}

// level and scale of measured = level + scale * calculated by least squares;
// false where the scale is not positive or not finite.
bool fit_level_and_scale(const std::vector<double>& c, const std::vector<double>& m, double& level, double& scale) {
  const std::size_t n = c.size();
  if (n < 2) return false;
  const double mc = std::accumulate(c.begin(), c.end(), 0.0) / static_cast<double>(n);
  const double mm = std::accumulate(m.begin(), m.end(), 0.0) / static_cast<double>(n);
  double scc = 0, scm = 0;
  for (std::size_t i = 0; i < n; ++i) {
    scc += (c[i] - mc) * (c[i] - mc);
    scm += (c[i] - mc) * (m[i] - mm);
  }
  if (!(scc > 0)) return false;
  scale = scm / scc;
  level = mm - scale * mc;
  return std::isfinite(scale) && std::isfinite(level) && scale > 0;
}

}  // namespace

CalculatedOverlay calculated_overlay(const std::vector<double>& calc_psi, const std::vector<double>& calc_value,
                                     const std::vector<double>& meas_psi, const std::vector<double>& meas_value,
                                     double offset, double psi_first, double psi_last) {
  CalculatedOverlay out;
  const bool circle = psi_last - psi_first >= kWholeCircle;
  // The calculated points on their own psi scale (increasing) and moved.
  std::vector<std::pair<double, double>> own, moved;
  for (std::size_t i = 0; i < std::min(calc_psi.size(), calc_value.size()); ++i) {
    if (!std::isfinite(calc_value[i])) continue;
    own.emplace_back(wrapped(calc_psi[i], psi_first, circle), calc_value[i]);
    moved.emplace_back(wrapped(calc_psi[i] + offset, psi_first, circle), calc_value[i]);
  }
  std::sort(own.begin(), own.end());
  std::sort(moved.begin(), moved.end());
  // The calculation under each measured point: at psi - offset.
  std::vector<double> c, m;
  for (std::size_t i = 0; i < std::min(meas_psi.size(), meas_value.size()); ++i) {
    const double v = interpolated(own, wrapped(meas_psi[i] - offset, psi_first, circle));
    if (std::isfinite(v) && std::isfinite(meas_value[i])) {
      c.push_back(v);
      m.push_back(meas_value[i]);
    }
  }
  out.least_squares = fit_level_and_scale(c, m, out.level, out.scale);
  if (!out.least_squares && !c.empty()) {
    const auto [clo, chi] = std::minmax_element(c.begin(), c.end());
    const auto [mlo, mhi] = std::minmax_element(m.begin(), m.end());
    out.scale = *chi > *clo ? (*mhi - *mlo) / (*chi - *clo) : 0.0;
    out.level = *chi > *clo ? *mlo - out.scale * *clo : (*mlo + *mhi) / 2;
  }
  for (const auto& [psi, v] : moved) {
    if (psi < psi_first || psi > psi_last) continue;
    out.psi.push_back(psi);
    out.value.push_back(out.level + out.scale * v);
  }
  return out;
}

}  // namespace talvo
