// The dynamical psi-scan averaged over the deck's divergence and band.
#include "driver/dynamical_average.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace talvo {

namespace {

using dynamical::Indices;
using dynamical::Vector3;

constexpr double kDeg = std::numbers::pi / 180.0;
const double kFwhmToSigma = 1.0 / std::sqrt(8.0 * std::log(2.0));

double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The crossings (crystal psi, radians) of point gv with the Ewald sphere of
// radius k, the primary at its Bragg angle for k plus `centre`: psi =
// phi + sign * acos(x); NaN where the point does not reach the sphere.
double crossing(const dynamical::PsiFrame& f, const Vector3& gv, double k, double centre, double sign) {
  const double hp = 2.0 * f.k * std::sin(f.bragg);   // |Hp|
  const double t = std::asin(std::min(1.0, hp / (2.0 * k))) + centre, st = std::sin(t), ct = std::cos(t);
  const double gu = dot(gv, f.u), gz = dot(gv, f.zero), gn = dot(gv, f.ninety);
  const double rho = std::hypot(gz, gn);
  if (!(rho > 1e-9 * k)) return std::numeric_limits<double>::quiet_NaN();
  const double x = (dot(gv, gv) - 2.0 * k * st * gu) / (2.0 * k * ct * rho);
  if (!(std::fabs(x) <= 1.0)) return std::numeric_limits<double>::quiet_NaN();
  return std::atan2(gn, gz) + sign * std::acos(x);
}

// psi (degrees of the scan) brought within 180 degrees of `near`.
double beside(double psi_deg, double near) { return psi_deg + 360.0 * std::round((near - psi_deg) / 360.0); }

// The integral of (alpha + beta z) times the unit Gaussian from za to zb.
double piece(double alpha, double beta, double za, double zb) {
  const double phi_a = std::exp(-0.5 * za * za), phi_b = std::exp(-0.5 * zb * zb);
  const double big_a = 0.5 * std::erfc(-za / std::numbers::sqrt2), big_b = 0.5 * std::erfc(-zb / std::numbers::sqrt2);
  return alpha * (big_b - big_a) - beta * (phi_b - phi_a) / std::sqrt(2.0 * std::numbers::pi);
}

// One point of the average: about psi[i] within eight standard deviations.
double average_at(const std::vector<double>& psi, const std::vector<double>& value, std::size_t i, double s) {
  const std::size_t n = psi.size();
  const double at = psi[i];
  const auto z = [&](double p) { return (p - at) / s; };
  double sum = 0.0, weight = 0.0;
  const auto add = [&](double za, double zb, double va, double vb) {
    if (!(zb > za)) return;
    const double w = piece(1.0, 0.0, za, zb);
    if (!std::isfinite(va) || !std::isfinite(vb)) return;
    // the straight line va + (vb - va) (z - za) / (zb - za) as alpha + beta z
    const double beta = (vb - va) / (zb - za), alpha = va - beta * za;
    sum += piece(alpha, beta, za, zb);
    weight += w;
  };
  constexpr double kReach = 8.0;
  add(-kReach, std::min(z(psi.front()), kReach), value.front(), value.front());   // flat before the first point
  std::size_t j = static_cast<std::size_t>(
      std::lower_bound(psi.begin(), psi.end(), at - kReach * s) - psi.begin());
  if (j > 0) --j;
  for (; j + 1 < n && psi[j] <= at + kReach * s; ++j) {
    const double za = std::max(z(psi[j]), -kReach), zb = std::min(z(psi[j + 1]), kReach);
    if (zb <= za) continue;
    // the line through the two points, taken at the ends of the part kept
    const double slope = (value[j + 1] - value[j]) / (psi[j + 1] - psi[j]);
    add(za, zb, value[j] + slope * (at + za * s - psi[j]), value[j] + slope * (at + zb * s - psi[j]));
  }
  add(std::max(z(psi.back()), -kReach), kReach, value.back(), value.back());   // flat after the last
  const double whole = piece(1.0, 0.0, -kReach, kReach);
  if (!(weight >= 0.5 * whole)) return std::numeric_limits<double>::quiet_NaN();
  return sum / weight;
}

}  // namespace

std::vector<double> gaussian_average(const std::vector<double>& psi, const std::vector<double>& value,
                                     const std::vector<double>& sigma) {
  std::vector<double> out(psi.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < psi.size() && i < value.size() && i < sigma.size(); ++i) {
    out[i] = sigma[i] > 0.0 ? average_at(psi, value, i, sigma[i]) : value[i];
  }
  return out;
}

double crossing_rate(const dynamical::PsiScanCrystal& c, double psid, const Indices& hkl, double psi_deg) {
  const Vector3 gv = dynamical::reciprocal_vector(c.axes, hkl);
  const auto range = dynamical::rocking_range(c);
  const double centre = 0.5 * (range[0] + range[1]), k = c.frame.k;
  double best = std::numeric_limits<double>::quiet_NaN(), distance = std::numeric_limits<double>::infinity();
  constexpr double h = 1e-6;   // relative step of K
  for (const double sign : {1.0, -1.0}) {
    const double psi = crossing(c.frame, gv, k, centre, sign);
    if (!std::isfinite(psi)) continue;
    const double at = beside(psi / kDeg + psid, psi_deg);
    if (std::fabs(at - psi_deg) >= distance) continue;
    const double up = crossing(c.frame, gv, k * (1.0 + h), centre, sign);
    const double down = crossing(c.frame, gv, k * (1.0 - h), centre, sign);
    if (!std::isfinite(up) || !std::isfinite(down)) continue;
    distance = std::fabs(at - psi_deg);
    // ln(lambda) = -ln(K)
    best = -(up - down) / (2.0 * h) / kDeg;
  }
  return best;
}

double event_spread(const dynamical::PsiScanCrystal& c, double psid, const Indices& hkl, double psi_deg,
                    double dlam, double div_norm) {
  const double tilt = div_norm / std::cos(c.frame.bragg) * kFwhmToSigma;
  const double rate = hkl == Indices{0, 0, 0} ? 0.0 : crossing_rate(c, psid, hkl, psi_deg);
  const double band = std::isfinite(rate) ? rate * dlam * kFwhmToSigma : 0.0;
  return std::sqrt(tilt * tilt + band * band);
}

std::vector<double> point_spreads(const dynamical::PsiScanCrystal& c, double psid, const std::vector<double>& psi,
                                  const std::vector<std::array<int, 3>>& hkl, double dlam, double div_norm) {
  const std::size_t n = std::min(psi.size(), hkl.size());
  const Indices none{0, 0, 0};
  // the point of a secondary nearest each point, from either side
  std::vector<std::size_t> before(n, n), after(n, n);
  for (std::size_t i = 0; i < n; ++i) before[i] = hkl[i] != none ? i : (i > 0 ? before[i - 1] : n);
  for (std::size_t i = n; i-- > 0;) after[i] = hkl[i] != none ? i : (i + 1 < n ? after[i + 1] : n);
  std::vector<double> out(psi.size(), event_spread(c, psid, none, 0.0, dlam, div_norm));
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = before[i];
    if (after[i] < n && (j == n || psi[after[i]] - psi[i] < psi[i] - psi[j])) j = after[i];
    if (j < n) out[i] = event_spread(c, psid, hkl[j], psi[j], dlam, div_norm);
  }
  return out;
}

}  // namespace talvo
