#include "simulation/skipped_event_faults.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

#include "kernel/angle_constants.h"
#include "kernel/tables/sphere_absorption.h"

namespace talvo {

namespace {

// Bounds below this stay far inside the 32-bit reals (3.4e38) however the
// rounding of the 32-bit arithmetic goes.
constexpr double kInside = 1.0e30;

// The largest |f0| of the coefficients on 0 <= s <= 6: the four Gaussians
// and the constant up to the s-limit, the high-angle exponential of a
// cubic above it (the cubic's largest value at an end or where its
// derivative vanishes).
double form_factor_bound(const std::array<float, 14>& c) {
  const double top = 6.0, limit = c[13];
  double most = 0;
  if (limit >= 0) {   // the Gaussians where s <= limit
    const double s2 = std::clamp(limit, 0.0, top) * std::clamp(limit, 0.0, top);
    double gauss = std::fabs(static_cast<double>(c[8]));
    for (std::size_t i = 0; i < 4; ++i) {
      gauss += std::fabs(static_cast<double>(c[2 * i])) *
               std::max(1.0, std::exp(-static_cast<double>(c[2 * i + 1]) * s2));
    }
    most = gauss;
  }
  if (!(limit >= top)) {
    const double p0 = c[9], p1 = c[10], p2 = 0.1 * c[11], p3 = 0.01 * c[12];
    auto cubic = [&](double s) { return p0 + s * (p1 + s * (p2 + s * p3)); };
    const double lo = std::clamp(limit, 0.0, top);
    double g = std::max(cubic(lo), cubic(top));
    // 3 p3 s^2 + 2 p2 s + p1 = 0
    const double disc = 4 * p2 * p2 - 12 * p3 * p1;
    if (p3 != 0 && disc >= 0) {
      for (const double sign : {-1.0, 1.0}) {
        const double s = (-2 * p2 + sign * std::sqrt(disc)) / (6 * p3);
        if (s > lo && s < top) g = std::max(g, cubic(s));
      }
    } else if (p3 == 0 && p2 != 0) {
      const double s = -p1 / (2 * p2);
      if (s > lo && s < top) g = std::max(g, cubic(s));
    }
    // The 32-bit evaluation errs by far less than the margin.
    most = std::max(most, std::exp(g + 1.0e-3) + 1.0e-3);
  }
  return std::isnan(most) ? std::numeric_limits<double>::infinity() : most;
}

// The largest magnitude a product reaches on its way, factor after factor
// in the order of its evaluation, from bounds of the magnitudes of its
// factors (a divisor enters as 1 / its smallest magnitude).
double product_bound(std::initializer_list<double> factors) {
  double p = 1, most = 0;
  for (const double f : factors) {
    p *= f;
    most = std::max(most, p);
  }
  return std::isfinite(most) ? most : std::numeric_limits<double>::infinity();
}

// The smallest absorption factor A* of the table (the factors of the
// events interpolate between its entries).
double smallest_absorption() {
  double least = std::numeric_limits<double>::infinity();
  for (const SphereAbsRow& row : kSphereAbsorption) {
    for (const float a : row.a) least = std::min(least, static_cast<double>(a));
  }
  return least;
}

bool finite_values(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x); });
}

bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

// The intensities of any event of the pass with structure factors up to fb:
// every factor of event_intensity bounded, and the products of them in the
// order they are formed.
bool intensities_bounded(const intensity_data& d, const PassFrame& p, double fb) {
  const double extc = d.extc, tbar = d.tbar, lam = std::fabs(d.lam);
  if (!finite_values({extc, tbar, lam, d.mulin, p.lorp, p.qp, p.i0fac, p.qfac, p.absp, p.yprim,
                      p.text_p, d.polbeam, d.mur, p.vhalf, p.k0, p.k_lo, p.k_hi, p.rho, p.rho_lo,
                      p.rho_hi, p.hp2}))
    return false;
  // 1 / the extinction length of a reflection with 0.001 < |F| <= fb.
  const double inv_text_hi = extc * fb, inv_text_lo = extc * 0.001;
  if (!within(inv_text_lo, 1.0e-12, 1.0e12) || !(inv_text_hi <= 1.0e12) || !within(tbar, 1.0e-12, 1.0e12))
    return false;
  if (d.fprim > 0.001f && !within(p.text_p, 1.0e-12, 1.0e12)) return false;
  const double att = (inv_text_hi + std::fabs(static_cast<double>(d.mulin))) * 1.0e-8;
  if (!(att * tbar * 1.0e8 < 1.0e15)) return false;
  if (!(p.absp > 0)) return false;

  // The widths are angles of at most 180 degrees widened by vhalf; the
  // Lorentz factor is (pi/180) k0 fwhm / dd with dd, where it is not 0, at
  // least 2^-60 k0.
  const double fwhm = 360.0 + 2.0 * std::fabs(p.vhalf);
  const double per_width = kDegToRad * std::ldexp(1.0, 60);
  const double lev = per_width * fwhm;
  const double wp = std::fabs((1 + d.polbeam) / 2.0f), wm = std::fabs((1 - d.polbeam) / 2.0f);
  const double pol = d.radtype == 3 ? 1.0 : wp + wm;
  const double amin = d.radtype < 3 && d.mur < 31.5f ? 0.5 * smallest_absorption() : 1.0;
  if (!(amin > 0)) return false;
  const double inv_absc = 1 / amin, inv_apc = 1 / std::sqrt(amin * p.absp);
  const double y = std::max(0.9 * tbar, std::fabs(static_cast<double>(p.yprim)));
  const double e2 = inv_text_hi * inv_text_hi;
  const double qc = product_bound({lam, 1.0e-8, std::fabs(p.lorp), e2});
  const double i0 = std::fabs(p.i0fac), qp = std::fabs(p.qp), inv_absp = 1 / p.absp;
  // The two intensities with the Lorentz factor lev (the values), and with
  // lev / fwhm (the peak intensity).
  auto largest = [&](double l) {
    const double qsev = product_bound({lam, 1.0e-8, l, e2});
    const double idec = product_bound({i0, product_bound({y, y, qp, pol, qsev, pol, inv_absp}) +
                                               product_bound({qp, qsev, pol, y, y, inv_apc})});
    const double idet = product_bound({i0, qsev, qc, pol, y, y, inv_absc});
    return std::max({qsev, idec, idet});
  };
  const double values = largest(lev);
  const double q2 = static_cast<double>(p.qfac) * p.qfac;
  const double peak = product_bound({q2, largest(per_width)});
  return values < kInside && peak < kInside && lev < kInside;
}

}  // namespace

double structure_factor_bound(const StructureView& v, bool neutron) {
  const int ntypes = neutron ? static_cast<int>(v.types.size()) : v.xray_types;
  std::vector<double> largest(static_cast<std::size_t>(std::max(ntypes, 0)));
  for (std::size_t j = 0; j < largest.size(); ++j) {
    const ScatteringType& t = v.types[j];
    largest[j] = neutron ? std::fabs(static_cast<double>(t.fp))
                         : form_factor_bound(t.formfa) + std::fabs(static_cast<double>(t.fp)) +
                               std::fabs(static_cast<double>(t.fpp));
  }
  double sum = 0;
  for (std::size_t n = 0; n < v.occupancy.size() && n < v.type.size(); ++n) {
    const int j = v.type[n];
    if (j < 0 || j >= ntypes) continue;
    sum += std::fabs(static_cast<double>(v.occupancy[n])) * largest[static_cast<std::size_t>(j)];
  }
  // Every operator held, twice for a centrosymmetric list of half of them.
  sum *= static_cast<double>(v.ops.size()) * (v.icent == 1 ? 2.0 : 1.0);
  return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
}

bool temperature_factors_bounded(const StructureView& v, double max_index) {
  // Below 2^24 the indices are exact in 32-bit reals.
  if (!(max_index < 16777216.0)) return false;
  for (const std::array<float, 6>& t : v.beta) {
    const double b11 = t[0], b22 = t[1], b33 = t[2], b12 = t[3], b13 = t[4], b23 = t[5];
    if (!finite_values({b11, b22, b33, b12, b13, b23})) return false;
    // Every term of the form is at most size |h|max^2.
    const double size = std::fabs(b11) + std::fabs(b22) + std::fabs(b33) +
                        2 * (std::fabs(b12) + std::fabs(b13) + std::fabs(b23));
    if (!(size * max_index * max_index < kInside)) return false;
    // A diagonal tensor without a negative element: a sum of terms of no
    // negative value.
    if (b12 == 0 && b13 == 0 && b23 == 0 && b11 >= 0 && b22 >= 0 && b33 >= 0) continue;
    // Otherwise the form is at least its smallest eigenvalue times |h|^2,
    // and the 32-bit form errs by less than 8 2^-24 size |h|max^2: the
    // tensor less 1e-5 size on its diagonal must be positive definite
    // (its leading minors positive).
    const double e = 1.0e-5 * size;
    const double a = b11 - e, b = b22 - e, c = b33 - e;
    const double minor2 = a * b - b12 * b12;
    const double det = a * (b * c - b23 * b23) - b12 * (b12 * c - b23 * b13) + b13 * (b12 * b23 - b * b13);
    if (!(a > 0 && minor2 > 0 && det > 0)) return false;
  }
  return true;
}

bool events_cannot_fault(const intensity_data& d, const StructureView& v, const PassFrame& p) {
  const int limit = std::max({d.hmax, d.kmax, d.lmax});
  const int primary = std::max({std::abs(d.hp), std::abs(d.kp), std::abs(d.lp)});
  // The indices of the secondary or the coupling reflection hp - hs, moved
  // by an operator: a sum of them times its whole coefficients.
  double spread = 1;
  for (const ExactOp& op : v.ops) {
    for (std::size_t k = 0; k < 3; ++k) {
      spread = std::max(spread, static_cast<double>(std::abs(op.r[0][k]) + std::abs(op.r[1][k]) +
                                                    std::abs(op.r[2][k])));
    }
  }
  const double max_index = spread * (static_cast<double>(limit) + primary);
  if (!temperature_factors_bounded(v, max_index)) return false;
  const double fb = structure_factor_bound(v, d.radtype == 3);
  // |F| = sqrt(A^2 + B^2) in 32-bit reals.
  if (!(fb < 1.0e15)) return false;
  return intensities_bounded(d, p, fb);
}

}  // namespace talvo
