#include "indexing/offset_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvo {

namespace {
// The maximum of a measured feature lies off the calculated position by up
// to this share of its width: asymmetric profiles, neighbours below the
// listing threshold.
constexpr double kShapeShare = 0.1;
}  // namespace

void OffsetFitter::pairs_of(const std::vector<MeasuredPeak>& peaks,
                            const std::vector<CalculatedEvent>& events) {
  calc_psi_.assign(peaks.size(), 0.0);
  spread_.assign(peaks.size(), 0.0);
  weight_sum_.assign(peaks.size(), 0.0);
  direction_.assign(peaks.size(), 0);
  std::vector<int> count(peaks.size(), 0);
  std::vector<double> strongest(peaks.size(), -1.0);
  for (std::size_t k = 0; k < events.size(); ++k) {
    const int i = assignment_[k];
    if (i < 0) continue;
    const double w = std::fabs(events[k].height) + 1.0e-30;
    if (w > strongest[static_cast<std::size_t>(i)]) {
      strongest[static_cast<std::size_t>(i)] = w;
      direction_[static_cast<std::size_t>(i)] = events[k].direction[0] == 'o' ? 1 : 0;
    }
    calc_psi_[static_cast<std::size_t>(i)] += w * events[k].psi;
    spread_[static_cast<std::size_t>(i)] += w * events[k].psi * events[k].psi;
    weight_sum_[static_cast<std::size_t>(i)] += w;
    ++count[static_cast<std::size_t>(i)];
  }
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (count[i] == 0) {
      calc_psi_[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    calc_psi_[i] /= weight_sum_[i];
    spread_[i] = std::max(0.0, spread_[i] / weight_sum_[i] - calc_psi_[i] * calc_psi_[i]);
  }
}

void OffsetFitter::least_squares(const std::vector<MeasuredPeak>& peaks, double spacing) {
  // Per direction: sums of w and w r, count, and the mean and standard
  // uncertainty of the offset.
  struct Side {
    double sw = 0, swr = 0, chi2 = 0, mean = 0, u = 0;
    int n = 0;
  } side[2];
  std::vector<double> w(peaks.size(), 0.0);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (std::isnan(calc_psi_[i])) continue;
    const MeasuredPeak& p = peaks[i];
    const double sp = p.width / (2 * std::max(p.significance, 1.0));
    const double shape = kShapeShare * p.width;
    w[i] = 1 / (sp * sp + spacing * spacing / 12 + spread_[i] + shape * shape);
    Side& s = side[direction_[i]];
    s.sw += w[i];
    s.swr += w[i] * (p.psi - calc_psi_[i]);
    ++s.n;
  }
  fit_.pairs = side[0].n + side[1].n;
  fit_.fitted = fit_.pairs > 0;
  if (!fit_.fitted) return;
  for (Side& s : side) {
    if (s.n == 0) continue;
    s.mean = s.swr / s.sw;
  }
  const auto scatter = [&]() {
    for (Side& s : side) s.chi2 = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      if (std::isnan(calc_psi_[i]) || w[i] == 0) continue;
      Side& s = side[direction_[i]];
      const double r = peaks[i].psi - calc_psi_[i] - s.mean;
      s.chi2 += w[i] * r * r;
    }
  };
  scatter();
  // Pairs beyond three standard deviations of the scatter (a feature of
  // events below the listing threshold, a wrong partner in a blend) leave
  // the fit once.
  for (Side& s : side) s.sw = s.swr = 0;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (std::isnan(calc_psi_[i])) continue;
    Side& s = side[direction_[i]];
    const double scale = s.n > 1 ? std::max(1.0, std::sqrt(s.chi2 / (s.n - 1))) : 1.0;
    const double r = peaks[i].psi - calc_psi_[i] - s.mean;
    if (r * r * w[i] > 9 * scale * scale) {
      w[i] = 0;
      --fit_.pairs;
    } else {
      s.sw += w[i];
      s.swr += w[i] * (peaks[i].psi - calc_psi_[i]);
    }
  }
  for (Side& s : side) {
    s.n = 0;
    if (s.sw > 0) s.mean = s.swr / s.sw;
  }
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (!std::isnan(calc_psi_[i]) && w[i] > 0) ++side[direction_[i]].n;
  }
  scatter();
  for (Side& s : side) {
    if (s.n == 0) continue;
    const double scale = s.n > 1 ? std::max(1.0, std::sqrt(s.chi2 / (s.n - 1))) : 1.0;
    s.u = std::sqrt(1 / s.sw) * scale;
  }
  fit_.chi2 = side[0].chi2 + side[1].chi2;
  if (side[0].n > 0 && side[1].n > 0) {
    // The profiles of the two positions of an event are mirror images, and
    // so are the shifts of their maxima: the mean of the two directions.
    fit_.offset = 0.5 * (side[0].mean + side[1].mean);
    fit_.uncertainty = 0.5 * std::sqrt(side[0].u * side[0].u + side[1].u * side[1].u);
  } else {
    const Side& s = side[0].n > 0 ? side[0] : side[1];
    fit_.offset = s.mean;
    fit_.uncertainty = s.u;
  }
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
  // (At most 2000 offsets on either side, for a very fine grid.)
  const double step = std::max(0.25 * resolution, search.range / 2000);
  const long n = static_cast<long>(std::ceil(std::clamp(search.range / step, 0.0, 2000.0)));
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
