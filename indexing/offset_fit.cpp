#include "indexing/offset_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "indexing/least_squares.h"
#include "indexing/measured_peaks.h"

namespace talvo {

namespace {
// The maximum of a measured feature lies off the calculated position by up
// to this share of its width: asymmetric profiles, neighbours below the
// listing threshold.
constexpr double kShapeShare = 0.1;
// Rounds of leaving out the pairs beyond three standard deviations.
constexpr int kClipRounds = 10;
// A feature at least this many point spacings wide is fitted by the shift
// of the calculated shape; a narrower one spans too few points for the
// shape between them.
constexpr double kShapePoints = 4;
}  // namespace

void OffsetFitter::pairs_of(const std::vector<MeasuredPeak>& peaks,
                            const std::vector<CalculatedEvent>& events, double offset) {
  calc_psi_.assign(peaks.size(), 0.0);
  spread_.assign(peaks.size(), 0.0);
  weight_sum_.assign(peaks.size(), 0.0);
  group_.assign(peaks.size(), 0);
  std::vector<int> count(peaks.size(), 0);
  std::vector<double> strongest(peaks.size(), -1.0);
  for (std::size_t k = 0; k < events.size(); ++k) {
    const int i = assignment_[k];
    if (i < 0) continue;
    const double w = std::fabs(events[k].height) + 1.0e-30;
    if (w > strongest[static_cast<std::size_t>(i)]) {
      strongest[static_cast<std::size_t>(i)] = w;
      group_[static_cast<std::size_t>(i)] = events[k].direction[0] == 'o' ? 1 : 0;
    }
    // On a circle: the event's psi as seen a circle away where that is nearer.
    double psi = events[k].psi;
    if (circular_) {
      psi += 360.0 * std::round((peaks[static_cast<std::size_t>(i)].psi - offset - psi) / 360.0);
    }
    calc_psi_[static_cast<std::size_t>(i)] += w * psi;
    spread_[static_cast<std::size_t>(i)] += w * psi * psi;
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
  // The pairs of the fit: the events' mean, its spread and the shape of
  // the profile as further variance.
  pair_psi_ = calc_psi_;
  var_.assign(peaks.size(), 0.0);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const MeasuredPeak& p = peaks[i];
    const double sp = p.width / (2 * std::max(p.significance, 1.0));
    const double shape = kShapeShare * p.width;
    var_[i] = sp * sp + spacing_ * spacing_ / 12 + spread_[i] + shape * shape;
  }
}

void OffsetFitter::profile_pairs_of(const std::vector<MeasuredPeak>& peaks,
                                    const std::vector<MeasuredPeak>& features) {
  // Each calculated feature goes to its measured feature; a measured
  // feature takes the strongest of those it is given.
  pair_psi_.assign(peaks.size(), std::numeric_limits<double>::quiet_NaN());
  var_.assign(peaks.size(), 0.0);
  group_.assign(peaks.size(), 0);
  std::vector<int> partner(peaks.size(), -1);
  for (std::size_t k = 0; k < features.size(); ++k) {
    const int i = feature_assignment_[k];
    if (i < 0) continue;
    const auto u = static_cast<std::size_t>(i);
    if (partner[u] < 0 ||
        std::fabs(features[k].height) > std::fabs(features[static_cast<std::size_t>(partner[u])].height)) {
      partner[u] = static_cast<int>(k);
    }
  }
  partner_ = partner;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (partner[i] < 0) continue;
    const MeasuredPeak& p = peaks[i];
    const MeasuredPeak& f = features[static_cast<std::size_t>(partner[i])];
    // A top cut by the end of either scan is no top of the whole shape.
    if (p.edge || f.edge) continue;
    // A feature that spans enough points: the shift of the calculated
    // shape that fits the measured points of the feature best.
    if (const Shift shift = shape_shift(p, p.psi - f.psi); shift.fitted) {
      pair_psi_[i] = p.psi - shift.offset;
      var_[i] = shift.u * shift.u;
      continue;
    }
    pair_psi_[i] = f.psi;
    // The error of the measured top from the counts, by the curvature the
    // calculated shape has there (brought to the measured height): the top
    // of a flat blend is poorly defined.  From the neighbours x0 = (h/2)
    // (a - c) / (a - 2b + c), so s = h err / (sqrt 2 |a - 2b + c|) =
    // |height| / (sqrt 2 significance |curvature| h).
    double sp = p.width / (2 * std::max(p.significance, 1.0));
    if (f.curvature != 0 && spacing_ > 0) {
      const double top = std::fabs(f.height) /
                         (std::sqrt(2.0) * std::max(p.significance, 1.0) * std::fabs(f.curvature) * spacing_);
      sp = std::max(sp, top);
    }
    var_[i] = sp * sp + spacing_ * spacing_ / 12;
  }
}

void OffsetFitter::set_profiles(const PeakFinder* measured, const MeasuredProfile* calculated) {
  measured_ = measured;
  calculated_ = calculated;
  curvature_.clear();
  if (calculated == nullptr) return;
  // The second derivatives of the natural cubic spline through the
  // calculated points (equal spacing): M[j-1] + 4 M[j] + M[j+1] =
  // 6 (y[j-1] - 2 y[j] + y[j+1]) / h^2, M at both ends 0.
  const std::vector<float>& y = calculated->value;
  const std::size_t n = y.size();
  curvature_.assign(n, 0.0);
  if (n < 3 || !(calculated->step > 0)) return;
  const double h2 = calculated->step * calculated->step;
  std::vector<double> diag(n, 4.0), rhs(n, 0.0);
  for (std::size_t j = 1; j + 1 < n; ++j) {
    rhs[j] = 6 * (static_cast<double>(y[j - 1]) - 2.0 * y[j] + y[j + 1]) / h2;
  }
  for (std::size_t j = 2; j + 1 < n; ++j) {
    const double f = 1 / diag[j - 1];
    diag[j] -= f;
    rhs[j] -= f * rhs[j - 1];
  }
  for (std::size_t j = n - 2; j >= 1; --j) {
    curvature_[j] = (rhs[j] - (j + 2 < n ? curvature_[j + 1] : 0.0)) / diag[j];
  }
}

double OffsetFitter::calculated_at(double psi) const {
  // The natural cubic spline through the grid points.
  const MeasuredProfile& c = *calculated_;
  const double x = (psi - c.psi0) / c.step;
  const auto n = static_cast<long>(c.value.size());
  const long j = std::clamp(static_cast<long>(std::floor(x)), 0L, n - 2);
  const double t = x - static_cast<double>(j), s = 1 - t;
  const auto u = static_cast<std::size_t>(j);
  const double h2 = c.step * c.step;
  return s * c.value[u] + t * c.value[u + 1] +
         h2 / 6 * ((s * s * s - s) * curvature_[u] + (t * t * t - t) * curvature_[u + 1]);
}

OffsetFitter::Shift OffsetFitter::shape_shift(const MeasuredPeak& p, double start) const {
  Shift out;
  if (measured_ == nullptr || calculated_ == nullptr || !(calculated_->step > 0) ||
      calculated_->value.size() < 4 || curvature_.size() != calculated_->value.size()) {
    return out;
  }
  const std::vector<double>& psi = measured_->psi();
  const std::vector<double>& y = measured_->values();
  const std::vector<double>& err = measured_->errors();
  if (psi.size() != y.size() || err.size() != y.size() || p.width < kShapePoints * spacing_) return out;
  // The points of the half-height region of the feature.
  const double half = 0.5 * p.width;
  const auto lo = std::lower_bound(psi.begin(), psi.end(), p.psi - half) - psi.begin();
  const auto hi = std::upper_bound(psi.begin(), psi.end(), p.psi + half) - psi.begin();
  if (hi - lo < 5) return out;
  const double first = calculated_->psi0 + calculated_->step;
  const double last = calculated_->psi0 + calculated_->step * static_cast<double>(calculated_->value.size() - 2);
  // y = a + b c(psi - d): Gauss-Newton in (a, b, d).
  double d = start, a = 0, b = 1;
  const double h = 0.05 * calculated_->step;
  double cov_dd = 0;
  for (int it = 0; it < 20; ++it) {
    NormalEquations eq(3);
    for (auto j = lo; j < hi; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const double x = psi[u] - d;
      if (x - h < first || x + h > last) return out;
      const double c = calculated_at(x);
      const double dc = (calculated_at(x + h) - calculated_at(x - h)) / (2 * h);
      eq.add({1, c, -b * dc}, y[u] - (a + b * c), 1 / (err[u] * err[u]));
    }
    const LeastSquaresStep s = solve_normal_equations(eq);
    if (!s.solved) return out;
    const double da = s.step[0], db = s.step[1], dd = s.step[2];
    cov_dd = s.covariance[2][2];
    if (it == 0) {
      // The first round fits a and b at the start (b from 1 is no guess).
      a += da;
      b += db;
      continue;
    }
    a += da;
    b += db;
    d += std::clamp(dd, -spacing_, spacing_);
    if (std::fabs(d - start) > half || !(b > 0)) return out;
    if (std::fabs(dd) < 1.0e-7) {
      out.fitted = cov_dd > 0;
      out.offset = d;
      out.u = std::sqrt(std::max(cov_dd, 0.0));
      return out;
    }
  }
  return out;
}

double OffsetFitter::scatter_factor(const Side& s) {
  return s.n > 1 ? std::sqrt(variance_scale(s.chi2, s.n, 1)) : 1.0;
}

void OffsetFitter::scatter(const std::vector<MeasuredPeak>& peaks, const std::vector<double>& w,
                           Side* side) const {
  for (int k = 0; k < 2; ++k) side[k].chi2 = 0;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (std::isnan(pair_psi_[i]) || w[i] == 0) continue;
    Side& s = side[group_[i]];
    const double r = peaks[i].psi - pair_psi_[i] - s.mean;
    s.chi2 += w[i] * r * r;
  }
}

bool OffsetFitter::clip_pairs(const std::vector<MeasuredPeak>& peaks, std::vector<double>& w, Side* side) {
  bool left = false;
  for (int k = 0; k < 2; ++k) side[k].sw = side[k].swr = 0;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (std::isnan(pair_psi_[i]) || w[i] == 0) continue;
    Side& s = side[group_[i]];
    const double scale = scatter_factor(s);
    const double r = peaks[i].psi - pair_psi_[i] - s.mean;
    if (r * r * w[i] > 9 * scale * scale) {
      w[i] = 0;
      --fit_.pairs;
      left = true;
    } else {
      s.sw += w[i];
      s.swr += w[i] * (peaks[i].psi - pair_psi_[i]);
    }
  }
  for (int k = 0; k < 2; ++k) {
    side[k].n = 0;
    if (side[k].sw > 0) side[k].mean = side[k].swr / side[k].sw;
  }
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (!std::isnan(pair_psi_[i]) && w[i] > 0) ++side[group_[i]].n;
  }
  scatter(peaks, w, side);
  return left;
}

void OffsetFitter::least_squares(const std::vector<MeasuredPeak>& peaks) {
  Side side[2];
  std::vector<double> w(peaks.size(), 0.0);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (std::isnan(pair_psi_[i])) continue;
    const MeasuredPeak& p = peaks[i];
    w[i] = 1 / var_[i];
    Side& s = side[group_[i]];
    s.sw += w[i];
    s.swr += w[i] * (p.psi - pair_psi_[i]);
    ++s.n;
  }
  fit_.pairs = side[0].n + side[1].n;
  fit_.fitted = fit_.pairs > 0;
  kept_.assign(peaks.size(), 0);
  if (!fit_.fitted) return;
  for (Side& s : side) {
    if (s.n == 0) continue;
    s.mean = s.swr / s.sw;
  }
  scatter(peaks, w, side);
  // Pairs beyond three standard deviations of the scatter (a feature of
  // events below the listing threshold, a wrong partner in a blend) leave
  // the fit, round by round until none is left beyond.
  for (int round = 0; round < kClipRounds; ++round) {
    if (!clip_pairs(peaks, w, side)) break;
  }
  for (Side& s : side) {
    if (s.n == 0) continue;
    s.u = std::sqrt(1 / s.sw) * scatter_factor(s);
  }
  fit_.chi2 = side[0].chi2 + side[1].chi2;
  kept_.assign(peaks.size(), 0);
  for (std::size_t i = 0; i < peaks.size(); ++i) kept_[i] = !std::isnan(pair_psi_[i]) && w[i] > 0;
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
  return fit(peaks, events, {}, resolution, search);
}

namespace {

// x wrapped into [-180, 180).
double wrapped(double x) {
  x = std::fmod(x + 180.0, 360.0);
  if (x < 0) x += 360.0;
  return x - 180.0;
}

// The items and their copies a circle below and above, for a scan of the
// whole circle: an event near one end is seen near the other.
template <class T>
std::vector<T> around_the_circle(const std::vector<T>& v) {
  std::vector<T> out;
  out.reserve(3 * v.size());
  for (double shift : {0.0, -360.0, 360.0}) {
    for (T t : v) {
      t.psi += shift;
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace

OffsetSearch offset_range(double psi_first, double psi_last, double period) {
  OffsetSearch s;
  s.period = period;
  const double span = psi_last - psi_first;
  if (span >= 360.0 - 1.0e-6) {
    s.circular = true;
    s.low = -180;
    s.high = 180;
  } else {
    const double half = std::max(1.0, 0.5 * span);
    s.low = -half;
    s.high = half;
  }
  return s;
}

std::vector<double> OffsetFitter::coarse_candidates(const std::vector<MeasuredPeak>& peaks,
                                                    const std::vector<CalculatedEvent>& targets,
                                                    double resolution, const OffsetSearch& search) {
  // A grid of a quarter of the resolution (at most 2 million offsets).  At
  // every offset of the grid the sum over the measured features of
  // min(significance, 20) (1 - (d / tolerance)^2), d the distance to the
  // nearest calculated feature (of the other sign: twice as far): the score
  // of the matcher, for every offset at once.  Each pair of a measured and
  // a calculated feature adds to the offsets within a tolerance of their
  // difference, the best pair of a feature counting at each offset: a
  // correlation of the two lists of features, of a cost of pairs times the
  // tolerance in grid steps, where a correlation of whole profiles by FFT
  // would cost the grid times its logarithm.
  const double width = search.high - search.low;
  const double step = std::max(0.25 * resolution, width / 2.0e6);
  const auto nb = static_cast<long>(std::ceil(width / step)) + (search.circular ? 0 : 1);
  std::vector<double> total(static_cast<std::size_t>(nb), 0.0), mine(total.size(), 0.0);
  std::vector<long> touched;
  const auto bin_offset = [&](long b) { return search.low + static_cast<double>(b) * step; };
  for (const MeasuredPeak& p : peaks) {
    const double tol = match_tolerance(p, resolution);
    const double weight = std::min(p.significance, 20.0);
    touched.clear();
    for (const CalculatedEvent& t : targets) {
      const bool same = (t.height < 0) == p.dip;
      const double reach = same ? tol : 0.5 * tol;
      double centre = p.psi - t.psi;
      if (search.circular) centre = wrapped(centre);
      const auto b0 = static_cast<long>(std::ceil((centre - reach - search.low) / step));
      const auto b1 = static_cast<long>(std::floor((centre + reach - search.low) / step));
      for (long b = b0; b <= b1; ++b) {
        long u = b;
        if (search.circular) {
          u = ((b % nb) + nb) % nb;
        } else if (b < 0 || b >= nb) {
          continue;
        }
        const double d = (bin_offset(b) - centre) / reach;
        if (!(d * d < 1)) continue;
        const double v = weight * (1 - d * d);
        double& m = mine[static_cast<std::size_t>(u)];
        if (m == 0) touched.push_back(u);
        m = std::max(m, v);
      }
    }
    for (long u : touched) {
      total[static_cast<std::size_t>(u)] += mine[static_cast<std::size_t>(u)];
      mine[static_cast<std::size_t>(u)] = 0;
    }
  }
  // The local maxima of the grid, best first (of equal scores the smaller
  // offset), each at least two resolutions from a better one.
  std::vector<std::pair<double, double>> maxima;   // score, offset
  for (long b = 0; b < nb; ++b) {
    const double v = total[static_cast<std::size_t>(b)];
    if (!(v > 0)) continue;
    const auto at = [&](long j) {
      if (search.circular) return total[static_cast<std::size_t>(((j % nb) + nb) % nb)];
      return j < 0 || j >= nb ? 0.0 : total[static_cast<std::size_t>(j)];
    };
    if (v >= at(b - 1) && v > at(b + 1)) maxima.emplace_back(v, bin_offset(b));
  }
  std::stable_sort(maxima.begin(), maxima.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return std::fabs(a.second) < std::fabs(b.second);
  });
  std::vector<double> out;
  constexpr std::size_t kCandidates = 8;
  for (const auto& [v, off] : maxima) {
    bool apart = true;
    for (double o : out) {
      const double d = search.circular ? wrapped(o - off) : o - off;
      apart = apart && std::fabs(d) > 2 * resolution;
    }
    if (apart) out.push_back(off);
    if (out.size() == kCandidates) break;
  }
  if (out.empty()) out.push_back(0.0);
  return out;
}

void OffsetFitter::assign_events(const std::vector<MeasuredPeak>& peaks,
                                 const std::vector<CalculatedEvent>& events, double offset,
                                 double resolution) {
  if (!circular_) {
    assignment_ = matcher_.assign(peaks, events, offset, resolution);
    return;
  }
  // The copies of an event a circle away: the copy that a feature holds.
  const std::vector<int>& all = matcher_.assign(peaks, wrapped_events_, offset, resolution);
  assignment_.assign(events.size(), -1);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k < events.size(); ++k) {
      const int i = all[c * events.size() + k];
      if (i >= 0 && assignment_[k] < 0) assignment_[k] = i;
    }
  }
}

void OffsetFitter::fit_from(double start, const std::vector<MeasuredPeak>& peaks,
                            const std::vector<CalculatedEvent>& events,
                            const std::vector<MeasuredPeak>& features, bool profile,
                            double resolution, const OffsetSearch& search) {
  fit_.fitted = fit_.converged = false;
  fit_.coarse = start;
  fit_.offset = start;
  fit_.uncertainty = fit_.chi2 = 0;
  fit_.pairs = fit_.iterations = 0;
  double offset = start;
  previous_.clear();
  for (int it = 1; it <= search.max_iterations; ++it) {
    fit_.iterations = it;
    if (profile) {
      feature_assignment_ = matcher_.assign(peaks, targets_, offset, resolution);
      profile_pairs_of(peaks, features);
    } else {
      assign_events(peaks, events, offset, resolution);
      pairs_of(peaks, events, offset);
    }
    least_squares(peaks);
    if (!fit_.fitted) {
      fit_.offset = offset;
      break;
    }
    const std::vector<int>& now = profile ? feature_assignment_ : assignment_;
    const bool same = now == previous_;
    const double moved = std::fabs(fit_.offset - offset);
    offset = fit_.offset;
    if (same && moved < 1.0e-6) {
      fit_.converged = true;
      break;
    }
    previous_ = now;
  }
  fit_.score = matcher_.score(peaks, sorted_targets_, fit_.offset, resolution);
}

namespace {

// The images of offset o by the period of the scan within the searched
// offsets (o itself where there is no period), added to `list` where not
// in it already.
void add_images(double o0, const OffsetSearch& search, std::vector<double>& list) {
  const int n = search.period > 0 ? static_cast<int>(std::lround(360.0 / search.period)) : 0;
  for (int k = -n; k <= n; ++k) {
    double o = o0 + k * search.period;
    if (search.circular) {
      o = wrapped(o);
    } else if (o < search.low || o > search.high) {
      continue;
    }
    bool known = false;
    for (double x : list) known = known || std::fabs(x - o) < 1.0e-9;
    if (!known) list.push_back(o);
  }
}

}  // namespace

void OffsetFitter::set_targets(const std::vector<CalculatedEvent>& events,
                               const std::vector<MeasuredPeak>& features, bool profile) {
  wrapped_events_ = circular_ ? around_the_circle(events) : std::vector<CalculatedEvent>{};
  targets_.clear();
  for (const MeasuredPeak& f : features) {
    CalculatedEvent t;
    t.psi = f.psi;
    t.height = f.height;
    targets_.push_back(t);
  }
  if (!profile) targets_ = circular_ ? wrapped_events_ : events;
  // In increasing psi, for the score (the copies of a circle come in blocks).
  sorted_targets_ = targets_;
  std::stable_sort(sorted_targets_.begin(), sorted_targets_.end(),
                   [](const CalculatedEvent& a, const CalculatedEvent& b) { return a.psi < b.psi; });
}

void OffsetFitter::judge_ambiguity(const std::vector<OffsetCandidate>& found, const std::vector<double>& images,
                                   double start, double resolution, const OffsetSearch& search) {
  if (images.size() > 1) {
    // The fitted offset's own images, as fitted.
    fit_.images.clear();
    for (double o : images) {
      const double x = o + (fit_.offset - start);
      fit_.images.push_back(circular_ ? wrapped(x) : x);
    }
    std::sort(fit_.images.begin(), fit_.images.end());
  }
  // Of two offsets that differ by the period of the primary's axis, one is
  // the image of the other.
  const auto image_of = [&](double a, double b) {
    const double tol = 2 * resolution;
    double d = a - b;
    if (circular_) d = wrapped(d);
    if (std::fabs(d) <= tol) return true;
    if (!(search.period > 0)) return false;
    const double r = std::remainder(d, search.period);
    return std::fabs(r) <= tol;
  };
  // The second best: the best candidate that is no image of the fitted offset.
  for (const OffsetCandidate& c : found) {
    if (image_of(c.offset, fit_.offset)) continue;
    if (!fit_.has_second || c.score > fit_.second.score) {
      fit_.has_second = true;
      fit_.second = c;
    }
  }
  const bool rival = fit_.has_second && fit_.second.score >= kAmbiguousShare * fit_.score;
  fit_.ambiguous = fit_.fitted && (fit_.images.size() > 1 || rival);
  if (fit_.ambiguous) {
    fit_.candidates = fit_.images.size() > 1 ? fit_.images : std::vector<double>{fit_.offset};
    // The rival with its own images by the period.
    if (rival) add_images(fit_.second.offset, search, fit_.candidates);
    std::sort(fit_.candidates.begin(), fit_.candidates.end());
  }
}

void OffsetFitter::keep_pairs(const std::vector<MeasuredPeak>& peaks, const std::vector<CalculatedEvent>& events,
                              std::size_t given_features, bool profile, double resolution) {
  // The pairs of the fit as shifts, measured minus calculated.
  pair_shift_.assign(peaks.size(), std::numeric_limits<double>::quiet_NaN());
  pair_var_ = var_;
  pair_partner_.assign(peaks.size(), -1);
  if (profile && given_features > 0) {
    for (std::size_t i = 0; i < peaks.size() && i < partner_.size(); ++i) {
      if (partner_[i] >= 0) pair_partner_[i] = partner_[i] % static_cast<int>(given_features);
    }
  }
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (!std::isnan(pair_psi_[i])) pair_shift_[i] = peaks[i].psi - pair_psi_[i];
  }
  // The events of every feature under the final offset.
  assign_events(peaks, events, fit_.offset, resolution);
  pairs_of(peaks, events, fit_.offset);
}

const OffsetFit& OffsetFitter::fit(const std::vector<MeasuredPeak>& peaks,
                                   const std::vector<CalculatedEvent>& events,
                                   const std::vector<MeasuredPeak>& given_features, double resolution,
                                   const OffsetSearch& search) {
  fit_ = OffsetFit{};
  fit_.period = search.period;
  fit_.searched_low = search.low;
  fit_.searched_high = search.high;
  fit_.circular = search.circular;
  circular_ = search.circular;
  assignment_.assign(events.size(), -1);
  calc_psi_.assign(peaks.size(), std::numeric_limits<double>::quiet_NaN());
  pair_shift_.assign(peaks.size(), std::numeric_limits<double>::quiet_NaN());
  pair_var_.assign(peaks.size(), 0.0);
  pair_partner_.assign(peaks.size(), -1);
  partner_.clear();
  if (peaks.empty() || events.empty() || !(resolution > 0)) return fit_;

  // The calculated features as positions to match, each with the sign of
  // its change; without them the events themselves.  For a scan of the
  // whole circle, with their copies a circle away.
  const bool profile = !given_features.empty();
  const std::vector<MeasuredPeak> features =
      circular_ ? around_the_circle(given_features) : given_features;
  set_targets(events, features, profile);
  spacing_ = 0.5 * resolution;
  const std::vector<double> starts = coarse_candidates(peaks, sorted_targets_, resolution, search);

  // Every candidate fitted; the best explains most.
  std::vector<OffsetCandidate> found;
  std::vector<OffsetFit> fits;
  for (double start : starts) {
    fit_from(start, peaks, events, features, profile, resolution, search);
    if (!fit_.fitted) continue;
    found.push_back({fit_.offset, fit_.score});
    fits.push_back(fit_);
  }
  std::size_t best = 0;
  for (std::size_t c = 1; c < found.size(); ++c) {
    if (found[c].score > found[best].score) best = c;
  }
  double start = found.empty() ? starts.front() : found[best].offset;
  // The images of the best by the period within the searched offsets; the
  // image nearest to 0 is the one fitted.
  std::vector<double> images;
  if (!found.empty() && search.period > 0) {
    add_images(start, search, images);
    std::sort(images.begin(), images.end());
    double nearest = start;
    for (double o : images) {
      if (std::fabs(o) < std::fabs(nearest) - 1.0e-9) nearest = o;
    }
    start = nearest;
  }
  fit_from(start, peaks, events, features, profile, resolution, search);
  if (!found.empty() && !fit_.fitted) {
    fit_ = fits[best];
    fit_from(fits[best].coarse, peaks, events, features, profile, resolution, search);
  }
  fit_.period = search.period;
  fit_.searched_low = search.low;
  fit_.searched_high = search.high;
  fit_.circular = search.circular;
  judge_ambiguity(found, images, start, resolution, search);

  // No measured feature shows a calculated one: the events themselves.
  if (profile && !fit_.fitted) return fit(peaks, events, {}, resolution, search);
  keep_pairs(peaks, events, given_features.size(), profile, resolution);
  return fit_;
}

}  // namespace talvo
