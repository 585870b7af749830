#include "indexing/measured_peaks.h"

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

double median_of(std::vector<double>& v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  double m = *mid;
  if (v.size() % 2 == 0) m = 0.5 * (m + *std::max_element(v.begin(), mid));
  return m;
}

// The Gaussian standard deviation of a normal sample with this median
// absolute deviation.
constexpr double kMadToSigma = 1.4826;
// A point beyond the first background by this many errors belongs to a
// feature and takes no part in the second.
constexpr double kFeatureCut = 3;
constexpr double kMaxHalfWindow = 250;

}  // namespace

void PeakFinder::running_median(const std::vector<double>& y, std::vector<double>& out,
                                std::size_t half, const std::vector<char>& use) {
  const std::size_t n = y.size();
  out.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > half ? i - half : 0;
    const std::size_t hi = std::min(n - 1, i + half);
    window_.clear();
    for (std::size_t k = lo; k <= hi; ++k) {
      if (use[k]) window_.push_back(y[k]);
    }
    // Too few quiet points: the median of all of the window.
    if (window_.size() < 5) {
      window_.assign(y.begin() + static_cast<std::ptrdiff_t>(lo),
                     y.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    }
    out[i] = median_of(window_);
  }
}

void PeakFinder::background(std::size_t half) {
  running_median(y_, bg_, half, feature_);
  resid_.resize(y_.size());
  for (std::size_t i = 0; i < y_.size(); ++i) resid_[i] = y_[i] - bg_[i];
}

MeasuredPeak PeakFinder::describe(std::size_t i, bool dips) const {
  const double s = dips ? -1 : 1;
  const std::size_t n = y_.size();
  MeasuredPeak p;
  p.dip = dips;
  p.height = resid_[i];
  p.error = err_[i];
  p.significance = std::fabs(p.height) / p.error;
  p.background = bg_[i];
  p.psi = psi_[i];
  // The vertex of the parabola through the apex and its neighbours, when
  // they are neighbours on the grid.
  if (i > 0 && i + 1 < n && psi_[i + 1] - psi_[i - 1] < 2.5 * spacing_) {
    const double a = s * resid_[i - 1], b = s * resid_[i], c = s * resid_[i + 1];
    const double curv = a - 2 * b + c;
    const double h = 0.5 * (psi_[i + 1] - psi_[i - 1]);
    p.curvature = s * curv / (h * h);
    if (curv < 0) {
      const double t = std::clamp(0.5 * (a - c) / curv, -0.5, 0.5);
      p.psi = psi_[i] + t * 0.5 * (psi_[i + 1] - psi_[i - 1]);
    }
  }
  // Full width at half height, the crossings interpolated on either side.
  const double half = 0.5 * s * p.height;
  auto crossing = [&](int dir) {
    std::size_t k = i;
    for (;;) {
      const bool edge = dir < 0 ? k == 0 : k + 1 >= n;
      if (edge) return psi_[k];
      const std::size_t next = dir < 0 ? k - 1 : k + 1;
      const double v0 = s * resid_[k], v1 = s * resid_[next];
      if (v1 <= half) {
        const double t = v0 > v1 ? (v0 - half) / (v0 - v1) : 0.0;
        return psi_[k] + t * (psi_[next] - psi_[k]);
      }
      k = next;
    }
  };
  p.width = std::max(crossing(1) - crossing(-1), spacing_);
  p.edge = p.psi - p.width < psi_.front() || p.psi + p.width > psi_.back();
  return p;
}

void PeakFinder::merge(std::vector<std::size_t>& apex, bool dips) const {
  const double s = dips ? -1 : 1;
  std::vector<std::size_t> kept;
  for (std::size_t a : apex) {
    if (kept.empty()) {
      kept.push_back(a);
      continue;
    }
    const std::size_t b = kept.back();
    bool one = psi_[a] - psi_[b] < resolution();
    if (!one) {
      // A valley that is not clearly below the lower of the two maxima:
      // noise on the top of one feature.
      double valley = s * resid_[b];
      std::size_t at = b;
      for (std::size_t k = b; k <= a; ++k) {
        if (s * resid_[k] < valley) {
          valley = s * resid_[k];
          at = k;
        }
      }
      const double lower = std::min(s * resid_[a], s * resid_[b]);
      one = lower - valley < std::max(0.25 * lower, 3 * err_[at]);
    }
    if (!one) {
      kept.push_back(a);
    } else if (s * resid_[a] > s * resid_[b]) {
      kept.back() = a;
    }
  }
  apex.swap(kept);
}

void PeakFinder::collect(bool dips, double limit) {
  const double s = dips ? -1 : 1;
  const std::size_t n = y_.size();
  std::vector<std::size_t> apex;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = s * resid_[i];
    if (v < limit * err_[i]) continue;
    if (i > 0 && s * resid_[i - 1] > v) continue;
    if (i + 1 < n && s * resid_[i + 1] >= v) continue;
    apex.push_back(i);
  }
  merge(apex, dips);
  for (std::size_t i : apex) peaks_.push_back(describe(i, dips));
}

const std::vector<MeasuredPeak>& PeakFinder::find(const MeasuredProfile& scan,
                                                  const PeakSearchSettings& settings) {
  peaks_.clear();
  psi_.clear();
  y_.clear();
  err_.clear();
  bg_.clear();
  resid_.clear();
  spacing_ = 0;
  state_ = ScanState::usable;
  for (std::size_t j = 0; j < scan.value.size(); ++j) {
    const float v = scan.value[j];
    if (!(v < 1.0e20f) || !std::isfinite(v)) continue;
    psi_.push_back(scan.psi0 + static_cast<double>(j) * scan.step);
    y_.push_back(v);
    const float e = j < scan.sigma.size() ? scan.sigma[j] : 0.0f;
    err_.push_back(std::isfinite(e) && e > 0 ? e : 0.0);
  }
  const std::size_t n = y_.size();
  if (n < 5 || !(scan.step > 0) || !std::isfinite(scan.step) || !std::isfinite(scan.psi0)) {
    state_ = ScanState::too_few_points;
    return peaks_;
  }
  const auto [lo, hi] = std::minmax_element(y_.begin(), y_.end());
  if (*lo == *hi) {
    state_ = ScanState::flat;
    return peaks_;
  }
  window_.clear();
  for (std::size_t i = 1; i < n; ++i) window_.push_back(psi_[i] - psi_[i - 1]);
  spacing_ = median_of(window_);

  // Half the window in points: at least 15, and at most kMaxHalfWindow so
  // that a very fine grid costs no more than a window of that many points.
  const double wanted = std::clamp(0.5 * settings.background_window / spacing_, 15.0, kMaxHalfWindow);
  const std::size_t half = std::min(n, static_cast<std::size_t>(std::ceil(wanted)));
  feature_.assign(n, 1);
  background(half);

  // Errors: the readers' counting errors, a point without one (no counts)
  // taking the smallest given; without any, the scatter of the points.
  double smallest = 0;
  for (double e : err_) {
    if (e > 0 && (smallest == 0 || e < smallest)) smallest = e;
  }
  if (smallest == 0) {
    // The differences of neighbouring points: free of the background, with
    // sqrt(2) times the scatter of one point.
    window_.clear();
    for (std::size_t i = 1; i < n; ++i) window_.push_back(std::fabs(y_[i] - y_[i - 1]));
    double noise = kMadToSigma * median_of(window_) / std::sqrt(2.0);
    if (!(noise > 0)) noise = 1.0e-3 * (*hi - *lo);
    err_.assign(n, noise);
  } else {
    for (double& e : err_) {
      if (!(e > 0)) e = smallest;
    }
  }

  // The background once more, without the features of the first.
  for (std::size_t i = 0; i < n; ++i) feature_[i] = std::fabs(resid_[i]) <= kFeatureCut * err_[i];
  background(half);
  // The error of a feature's height: that of its point, but not below the
  // typical error of the background around it (a low count has a small
  // error of its own, which would make a dip of noise significant).
  running_median(err_, bg_err_, half, feature_);
  for (std::size_t i = 0; i < n; ++i) err_[i] = std::max(err_[i], bg_err_[i]);

  collect(false, settings.min_significance);
  collect(true, settings.min_significance);
  std::sort(peaks_.begin(), peaks_.end(),
            [](const MeasuredPeak& a, const MeasuredPeak& b) { return a.psi < b.psi; });
  return peaks_;
}

}  // namespace talvo
