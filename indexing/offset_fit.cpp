#include "indexing/offset_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvo {

void OffsetFitter::pairs_of(const std::vector<MeasuredPeak>& peaks,
                            const std::vector<CalculatedEvent>& events) {
  calc_psi_.assign(peaks.size(), 0.0);
  weight_sum_.assign(peaks.size(), 0.0);
  std::vector<int> count(peaks.size(), 0);
  for (std::size_t k = 0; k < events.size(); ++k) {
    const int i = assignment_[k];
    if (i < 0) continue;
    const double w = std::fabs(events[k].height) + 1.0e-30;
    calc_psi_[static_cast<std::size_t>(i)] += w * events[k].psi;
    weight_sum_[static_cast<std::size_t>(i)] += w;
    ++count[static_cast<std::size_t>(i)];
  }
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    calc_psi_[i] = count[i] > 0 ? calc_psi_[i] / weight_sum_[i]
                                : std::numeric_limits<double>::quiet_NaN();
  }
}

void OffsetFitter::least_squares(const std::vector<MeasuredPeak>& peaks, double spacing) {
  double sw = 0, swr = 0;
  int n = 0;
  std::vector<double> w(peaks.size(), 0.0);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (std::isnan(calc_psi_[i])) continue;
    const MeasuredPeak& p = peaks[i];
    const double sp = p.width / (2 * std::max(p.significance, 1.0));
    w[i] = 1 / (sp * sp + spacing * spacing / 12);
    sw += w[i];
    swr += w[i] * (p.psi - calc_psi_[i]);
    ++n;
  }
  fit_.pairs = n;
  fit_.fitted = n > 0;
  if (n == 0) return;
  fit_.offset = swr / sw;
  double chi2 = 0;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (std::isnan(calc_psi_[i])) continue;
    const double r = peaks[i].psi - calc_psi_[i] - fit_.offset;
    chi2 += w[i] * r * r;
  }
  fit_.chi2 = chi2;
  const double scale = n > 1 ? std::max(1.0, std::sqrt(chi2 / (n - 1))) : 1.0;
  fit_.uncertainty = std::sqrt(1 / sw) * scale;
}

const OffsetFit& OffsetFitter::fit(const std::vector<MeasuredPeak>& peaks,
                                   const std::vector<CalculatedEvent>& events,
                                   double resolution, const OffsetSearch& search) {
  fit_ = OffsetFit{};
  assignment_.assign(events.size(), -1);
  calc_psi_.assign(peaks.size(), std::numeric_limits<double>::quiet_NaN());
  if (peaks.empty() || events.empty() || !(resolution > 0)) return fit_;

  // Coarse: a grid of a quarter of the resolution; of equal scores the
  // smallest offset.
  const double step = 0.25 * resolution;
  const long n = static_cast<long>(std::ceil(search.range / step));
  double best = -1;
  for (long m = 0; m <= 2 * n; ++m) {
    // 0, +step, -step, +2 step, ...: the smaller offset first.
    const long k = (m + 1) / 2 * (m % 2 == 1 ? 1 : -1);
    const double off = static_cast<double>(k) * step;
    const double s = matcher_.score(peaks, events, off, resolution);
    if (s > best) {
      best = s;
      fit_.coarse = off;
    }
  }

  const double spacing = 0.5 * resolution;
  double offset = fit_.coarse;
  previous_.clear();
  for (int it = 1; it <= search.max_iterations; ++it) {
    fit_.iterations = it;
    assignment_ = matcher_.assign(peaks, events, offset, resolution);
    pairs_of(peaks, events);
    least_squares(peaks, spacing);
    if (!fit_.fitted) {
      fit_.offset = offset;
      return fit_;
    }
    const bool same = assignment_ == previous_;
    const double moved = std::fabs(fit_.offset - offset);
    offset = fit_.offset;
    if (same && moved < 1.0e-6) {
      fit_.converged = true;
      break;
    }
    previous_ = assignment_;
  }
  // The matches that belong to the final offset.
  if (!fit_.converged) {
    assignment_ = matcher_.assign(peaks, events, offset, resolution);
    pairs_of(peaks, events);
  }
  return fit_;
}

}  // namespace talvo
