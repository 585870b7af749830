#include "simulation/primary_quantities.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>

#include "kernel/absor1.h"
#include "kernel/chuk.h"

namespace talvo {

namespace {

double clamped_acos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// Rocking range and Lorentz factor of the primary: the angles at which the
// reciprocal-lattice point of thickness dp touches the spheres of the two
// band edges, widened by half the mosaic spread and the parallel divergence.
void rocking_range(intensity_data& d, const SearchFrame& f, PassFrame& p) {
  const double tbar = d.tbar;
  const double u = std::sqrt(std::pow(tbar * (static_cast<double>(d.fprim) * d.extc + d.mulin), 2) + 1.0);
  const double dp = 0.5 * u / (tbar * 1.0e8);
  const double hp = f.hp_len;
  const double spread = (static_cast<double>(d.mosaic) + d.div_par) * kHalfDegToRad;
  const double kh = p.k_hi, kl = p.k_lo;
  p.ang_hi = clamped_acos((kh * kh + hp * hp - (kh + dp) * (kh + dp)) / (2.0 * kh * hp)) + spread;
  p.ang_lo = clamped_acos((kl * kl + hp * hp - (kl - dp) * (kl - dp)) / (2.0 * kl * hp)) - spread;
  auto dist = [&](double x) { return std::sqrt(p.k0 * p.k0 + hp * hp - 2.0 * p.k0 * hp * std::cos(x)); };
  const double dd = dist(p.ang_hi) - dist(p.ang_lo);
  d.lorp = dd > 0 ? static_cast<float>((p.ang_hi - p.ang_lo) * p.k0 / dd) : 0.0f;
}

// Extinction-limited path of the primary, weighted over the polarization
// components of the beam.
void primary_extinction(intensity_data& d) {
  const float c2 = std::cos(2 * d.thp);
  const float cos2 = c2 * c2;
  const int ncomp = d.radtype == 3 ? 1 : 2;
  float sum = 0;
  for (int i = 0; i < ncomp; ++i) {
    const float x = i == 0 ? 1.0f : std::fabs(c2);
    float w;
    if (d.radtype == 0) {
      w = i == 0 ? d.monoK : cos2;
    } else {
      w = i == 0 ? (1 + d.polbeam) / 2 : (1 - d.polbeam) / 2 * cos2;
    }
    const float t = (1 / x) / (d.fprim * d.extc);
    float y = 0;
    chuk(d, d.rblock * 1.0e-4f / t, d.thpdeg, y);
    const float cap = 0.9f * t / d.tbar;
    if (y > cap) y = cap;
    sum = sum + w * y;
  }
  if (d.radtype == 0) {
    sum = sum / (cos2 + d.monoK);
  } else {
    sum = 2 * sum / ((1 + d.polbeam) + (1 - d.polbeam) * cos2);
  }
  d.yprim = sum * d.tbar;
}

}  // namespace

void primary_quantities(intensity_data& d, const SearchFrame& f, PassFrame& p) {
  p.lam = d.lam;
  const double stlp = 0.5 * f.hp_len;
  p.thp = std::asin(std::min(1.0, p.lam * stlp));
  d.thp = static_cast<float>(p.thp);
  d.thpdeg = static_cast<float>(p.thp * kRadToDeg);

  d.absp = 1;
  if (d.radtype < 3 && d.mur < 31.5f) d.absp = absor1(d.mur, d.thpdeg);

  p.k0 = 1.0 / p.lam;
  p.k_lo = 1.0 / (p.lam + p.lam * d.dlam / 2.0);
  p.k_hi = 1.0 / (p.lam - p.lam * d.dlam / 2.0);
  d.k0 = static_cast<float>(p.k0);
  d.k_lo = static_cast<float>(p.k_lo);
  d.k_hi = static_cast<float>(p.k_hi);

  if (d.radtype == 0 || d.radtype == 2) {
    const float c = std::cos(2 * d.thp);
    d.pprim = (1 + c * c) / 2;
  } else {
    d.pprim = 1;
  }

  rocking_range(d, f, p);

  // Mosaic coherence: wavelength over block path against the mosaic spread.
  const float t = d.lam * 1.0e-8f / d.tbar;
  d.qfac = ((t * 0.666666687f) * d.rcrys) / (d.rblock * 1.0e-4f) / (d.mosaic * kDegToRadF + t);
  if (!(d.qfac >= 1)) d.qfac = 1;

  d.fthr = d.radtype < 3 ? 0.001f : 1.0e-4f;
  if (d.fprim <= d.fthr) {
    d.iprim = 0;
    d.qp = 0;
    d.text_p = 0;
    d.yprim = 0;
  } else {
    primary_extinction(d);
    d.text_p = 1 / (d.fprim * d.extc);
    d.qp = d.lam * 1.0e-8f * d.lorp / (d.text_p * d.text_p);
    d.iprim = d.qfac * d.yprim * d.pprim * d.qp * d.i0fac / (d.absp * kRadToDegF);
  }

  const double spread = (static_cast<double>(d.mosaic) + d.div_norm) * kHalfDegToRad;
  p.vhalf = std::asin(std::clamp(std::sin(spread) / std::cos(p.thp), -1.0, 1.0)) * kRadToDeg;

  p.rho = p.k0 * std::cos(p.thp);
  p.rho_lo = std::sqrt(std::max(0.0, p.k_lo * p.k_lo - stlp * stlp));
  p.rho_hi = std::sqrt(std::max(0.0, p.k_hi * p.k_hi - stlp * stlp));

  p.pmin = -(p.k0 - stlp);
  p.pmax = p.k0 + stlp;
  p.lim2 = 4.0 * p.k0 * p.k0;
  p.hp2 = f.hp_len * f.hp_len;
}

}  // namespace talvo
