#include "simulation/geometry.h"

#include <algorithm>
#include <cmath>

#include "kernel/upsi.h"

namespace talvo {

namespace {

// Cosine of an angle in degrees, exact at the angles of the crystal
// systems (90, 120, 60 degrees), so that their metrics keep their zeros
// and symmetric reflections stay exactly equivalent.
double cos_deg(double deg) {
  if (deg == 90.0) return 0.0;
  if (deg == 120.0) return -0.5;
  if (deg == 60.0) return 0.5;
  return std::cos(deg * kDegToRad);
}

}  // namespace

void reciprocal_metric(double a, double b, double c, double alpha, double beta, double gamma,
                       double g[3][3]) {
  const double ca = cos_deg(alpha);
  const double cb = cos_deg(beta);
  const double cg = cos_deg(gamma);
  // The direct metric and its inverse by cofactors.
  const double m[3][3] = {{a * a, a * b * cg, a * c * cb},
                          {a * b * cg, b * b, b * c * ca},
                          {a * c * cb, b * c * ca, c * c}};
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  g[0][0] = c00 / det;
  g[0][1] = g[1][0] = c01 / det;
  g[0][2] = g[2][0] = c02 / det;
  g[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  g[1][2] = g[2][1] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  g[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

void reciprocal_metric(const DeckAsRead& d, double g[3][3]) {
  reciprocal_metric(d.a_cell, d.b_cell, d.c_cell, d.alpha_cell, d.beta_cell, d.gamma_cell, g);
}

void frame_of_metric(const double g[3][3], int hp_h, int hp_k, int hp_l, SearchFrame& f,
                     const std::optional<std::array<double, 3>>& given) {
  f.hp[0] = hp_h;
  f.hp[1] = hp_k;
  f.hp[2] = hp_l;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) f.g[i][j] = g[i][j];
  }
  const double det = f.g[0][0] * (f.g[1][1] * f.g[2][2] - f.g[1][2] * f.g[1][2]) -
                     f.g[0][1] * (f.g[0][1] * f.g[2][2] - f.g[1][2] * f.g[0][2]) +
                     f.g[0][2] * (f.g[0][1] * f.g[1][2] - f.g[1][1] * f.g[0][2]);
  f.vstar = std::sqrt(std::max(det, 0.0));

  const double hp[3] = {static_cast<double>(hp_h), static_cast<double>(hp_k),
                        static_cast<double>(hp_l)};
  for (int i = 0; i < 3; ++i) {
    f.gh[i] = f.g[i][0] * hp[0] + f.g[i][1] * hp[1] + f.g[i][2] * hp[2];
  }
  f.hp_len = std::sqrt(metric_len2(f, hp[0], hp[1], hp[2]));
  f.dprim = 1.0 / f.hp_len;

  // A reciprocal-lattice direction normal to Hp: R . G* hp = 0; a given
  // reference loses its part along Hp (R - (R . G* hp / |Hp|^2) hp).
  if (given) {
    const double along = ((*given)[0] * f.gh[0] + (*given)[1] * f.gh[1] + (*given)[2] * f.gh[2]) /
                         (f.hp_len * f.hp_len);
    for (int i = 0; i < 3; ++i) f.ref[i] = (*given)[i] - along * hp[i];
  } else if (std::fabs(f.gh[0]) > 1.0e-5) {
    f.ref[0] = -f.gh[1] / f.gh[0];
    f.ref[1] = 1;
    f.ref[2] = 0;
  } else if (std::fabs(f.gh[1]) > 1.0e-5) {
    f.ref[0] = 1;
    f.ref[1] = -f.gh[0] / f.gh[1];
    f.ref[2] = 0;
  } else {
    f.ref[0] = 1;
    f.ref[1] = 0;
    f.ref[2] = -f.gh[0] / f.gh[2];
  }
  f.rxh[0] = hp[2] * f.ref[1] - hp[1] * f.ref[2];
  f.rxh[1] = hp[0] * f.ref[2] - hp[2] * f.ref[0];
  f.rxh[2] = hp[1] * f.ref[0] - hp[0] * f.ref[1];
  for (int i = 0; i < 3; ++i) {
    f.gref[i] = f.g[i][0] * f.ref[0] + f.g[i][1] * f.ref[1] + f.g[i][2] * f.ref[2];
  }
  f.rlen = std::sqrt(metric_len2(f, f.ref[0], f.ref[1], f.ref[2]));
}

PassFrame sphere_of_pass(const SearchFrame& f, double lam, double dlam) {
  PassFrame p;
  p.lam = lam;
  const double stlp = 0.5 * f.hp_len;
  p.thp = std::asin(std::min(1.0, p.lam * stlp));
  p.k0 = 1.0 / p.lam;
  p.k_lo = 1.0 / (p.lam + p.lam * dlam / 2.0);
  p.k_hi = 1.0 / (p.lam - p.lam * dlam / 2.0);
  p.rho = p.k0 * std::cos(p.thp);
  p.rho_lo = std::sqrt(std::max(0.0, p.k_lo * p.k_lo - stlp * stlp));
  p.rho_hi = std::sqrt(std::max(0.0, p.k_hi * p.k_hi - stlp * stlp));
  p.pmin = -(p.k0 - stlp);
  p.pmax = p.k0 + stlp;
  p.lim2 = 4.0 * p.k0 * p.k0;
  p.hp2 = f.hp_len * f.hp_len;
  return p;
}

void reference_direction(intensity_data& d, SearchFrame& f) {
  // The metric in double precision from the lattice constants: the 32-bit
  // metric of the crystal report carries relative errors of some 1e-7,
  // which a crossing near a tangent magnifies to 0.001 degree.
  double g[3][3];
  reciprocal_metric(d, g);
  frame_of_metric(g, d.hp, d.kp, d.lp, f, d.options.azimuthal_reference);

  for (int i = 0; i < 3; ++i) {
    d.ref[i] = static_cast<float>(f.ref[i]);
    d.rxh[i] = static_cast<float>(f.rxh[i]);
  }
  if (d.hasub != 0) upsi(d, d.ref[0], d.ref[1], d.ref[2], d.ub);
  f.psid = d.psid;
  f.radtype = d.radtype;
  f.psia = d.psia;
}

double wrap_psi(double psi, int radtype, float psia) {
  if (psi > 180.0 || psi < -180.0) psi -= psi >= 0 ? 360.0 : -360.0;
  if (radtype > 0 && psia >= 0 && psi < 0) psi += 360.0;
  return psi;
}

void event_angles(const SearchFrame& f, const PassFrame& p, EventGeometry& e) {
  e.omega = std::acos(e.cosw);
  e.halfw = e.omega * kRadToDeg;

  // Azimuth of the part of Hs normal to Hp, counted from R: its cosine
  // from Hs . R, its sine from the triple product Hs . (R x Hp), which the
  // index product hs . rxh gives up to the positive factor V*.  The sign
  // follows the index product, so that a point in the plane of R and Hp
  // has the azimuth 0 or pi.
  const double h = e.hs, k = e.ks, l = e.ls;
  const double along = (h * f.gref[0] + k * f.gref[1] + l * f.gref[2]) / f.rlen;
  const double triple = h * f.rxh[0] + k * f.rxh[1] + l * f.rxh[2];
  const double across = std::fabs(triple) * f.vstar / (f.rlen * f.hp_len);
  e.beta = std::atan2(across, along);
  if (triple < 0) e.beta = -e.beta;

  e.psi1 = wrap_psi((e.omega + e.beta) * kRadToDeg + f.psid, f.radtype, f.psia);
  e.psi2 = wrap_psi((e.beta - e.omega) * kRadToDeg + f.psid, f.radtype, f.psia);

  e.hc = f.hp[0] - e.hs;
  e.kc = f.hp[1] - e.ks;
  e.lc = f.hp[2] - e.ls;
  e.stls = 0.5 * std::sqrt(e.hs2);
  e.ths = std::asin(std::min(1.0, p.lam * e.stls));
  const double hc2 = metric_len2(f, e.hc, e.kc, e.lc);
  e.stlc = 0.5 * std::sqrt(hc2);
  e.thc = std::asin(std::min(1.0, p.lam * e.stlc));
}

}  // namespace talvo
