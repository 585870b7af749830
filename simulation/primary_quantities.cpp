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
void rocking_range(const intensity_data& d, const SearchFrame& f, PassFrame& p) {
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
  p.lorp = dd > 0 ? static_cast<float>((p.ang_hi - p.ang_lo) * p.k0 / dd) : 0.0f;
}

// Extinction-limited path of the primary, weighted over the polarization
// components of the beam.
float primary_extinction(const intensity_data& d, const PassFrame& p) {
  const float c2 = std::cos(2 * static_cast<float>(p.thp));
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
    chuk(d, d.rblock * 1.0e-4f / t, p.thpdeg, y);
    const float cap = 0.9f * t / d.tbar;
    if (y > cap) y = cap;
    sum = sum + w * y;
  }
  if (d.radtype == 0) {
    sum = sum / (cos2 + d.monoK);
  } else {
    sum = 2 * sum / ((1 + d.polbeam) + (1 - d.polbeam) * cos2);
  }
  return sum * d.tbar;
}

// Reflectivity, extinction and the calculated intensity of the primary.
void primary_intensity(const intensity_data& d, PassFrame& p) {
  p.fthr = d.radtype < 3 ? 0.001f : 1.0e-4f;
  if (d.fprim <= p.fthr) {
    p.iprim = 0;
    p.qp = 0;
    p.text_p = 0;
    p.yprim = 0;
    return;
  }
  p.yprim = primary_extinction(d, p);
  p.text_p = 1 / (d.fprim * d.extc);
  p.qp = d.lam * 1.0e-8f * p.lorp / (p.text_p * p.text_p);
  p.iprim = p.qfac * p.yprim * p.pprim * p.qp * p.i0fac / (p.absp * kRadToDegF);
}

}  // namespace

PassFrame primary_quantities(const intensity_data& d, const SearchFrame& f, float i0fac) {
  PassFrame p = sphere_of_pass(f, d.lam, d.dlam);
  p.i0fac = i0fac;
  const float thp = static_cast<float>(p.thp);
  p.thpdeg = static_cast<float>(p.thp * kRadToDeg);

  p.absp = 1;
  if (d.radtype < 3 && d.mur < 31.5f) p.absp = absor1(d.mur, p.thpdeg);

  if (d.radtype == 0 || d.radtype == 2) {
    const float c = std::cos(2 * thp);
    p.pprim = (1 + c * c) / 2;
  } else {
    p.pprim = 1;
  }

  rocking_range(d, f, p);

  // Mosaic coherence: wavelength over block path against the mosaic spread.
  const float t = d.lam * 1.0e-8f / d.tbar;
  p.qfac = ((t * 0.666666687f) * d.rcrys) / (d.rblock * 1.0e-4f) / (d.mosaic * kDegToRadF + t);
  if (!(p.qfac >= 1)) p.qfac = 1;

  primary_intensity(d, p);

  const double spread = (static_cast<double>(d.mosaic) + d.div_norm) * kHalfDegToRad;
  p.vhalf = std::asin(std::clamp(std::sin(spread) / std::cos(p.thp), -1.0, 1.0)) * kRadToDeg;

  // Operative reflections of the pass (Prager formula).
  const float prager = 4 * d.vcell * std::cos(thp) * kPiF * kPiF / (d.lam * d.lam * d.lam);
  p.nprager = prager < 2.0e9f ? static_cast<int>(prager) : 2000000000;
  return p;
}

}  // namespace talvo
