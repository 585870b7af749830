// The geometry of the psi rotation in double precision.
//
// The event positions and widths are differences and arc cosines of
// quantities of the reciprocal lattice; near a tangent crossing or a
// symmetric position 32-bit arithmetic loses most of their digits.  The
// simulation therefore carries the geometry in double precision and stores
// the results in the 32-bit fields of the run record.
#pragma once

#include <array>
#include <cmath>
#include <optional>

#include "record/intensity_data.h"
#include "kernel/angle_constants.h"

namespace talvo {


// Quantities of the whole run: the reciprocal metric, the primary
// scattering vector Hp and the reference direction R normal to it.
struct SearchFrame {
  double g[3][3] = {};      // reciprocal metric G*
  double gh[3] = {};        // G* hp
  double hp_len = 0;        // |Hp|
  double dprim = 0;         // 1 / |Hp|
  double vstar = 0;         // reciprocal cell volume, sqrt(det G*)
  double ref[3] = {};       // R in index components
  double gref[3] = {};      // G* R
  double rxh[3] = {};       // index cross product R x hp
  double rlen = 0;          // |R|
  double psid = 0;          // psi offset of the diffractometer, degrees
  int hp[3] = {};           // the primary reflection's indices
  // The psi scale of the positions (wrap_psi): the radiation type and the
  // start of the scan range.
  int radtype = 0;
  float psia = 0;
};

// The pass's geometry: record/pass_frame.h (PassFrame).

// One index triple that crosses the Ewald sphere during the rotation.
struct EventGeometry {
  int hs = 0, ks = 0, ls = 0;     // secondary reflection
  int hc = 0, kc = 0, lc = 0;     // coupling reflection hp - hs
  double proj = 0;                // component of Hs along Hp
  double hs2 = 0;                 // |Hs|^2
  double perp2 = 0;               // squared component of Hs normal to Hp
  double s = 0;                   // sqrt(perp2)
  double a2 = 0;                  // (|Hp|/2 - proj)^2
  double cosw = 0;                // cosine of the half angle between the crossings
  double omega = 0;               // that half angle, rad
  double halfw = 0;               // the same in degrees
  double beta = 0;                // signed azimuth of Hs about Hp from R, rad
  double psi1 = 0, psi2 = 0;      // the two positions, degrees
  double ths = 0, thc = 0;        // Bragg angles of secondary and coupling, rad
  double stls = 0, stlc = 0;      // their sin(theta)/lambda
};

// h . G* . h in a fixed order of operations (used wherever the same length
// must come out the same).
inline double metric_len2(const SearchFrame& f, double h, double k, double l) {
  return h * (f.g[0][0] * h + f.g[0][1] * k + f.g[0][2] * l) +
         k * (f.g[1][0] * h + f.g[1][1] * k + f.g[1][2] * l) +
         l * (f.g[2][0] * h + f.g[2][1] * k + f.g[2][2] * l);
}

// The sphere of wavelength lam and relative width dlam about the primary
// of f: Bragg angle, radii of the sphere and its band edges, the circles
// their centres describe, and the limits of the search.  The rest of the
// frame (the primary's factors, rocking range, vhalf) is left at its
// defaults; simulation/primary_quantities.h fills it.
PassFrame sphere_of_pass(const SearchFrame& f, double lam, double dlam);

// The five tests of an index triple, cheapest first: not the origin; the
// projection on Hp within reach of the sphere; inside the limiting sphere;
// not on the axis of rotation; reaching the sphere at all.  Fills proj,
// hs2, perp2, s, a2 and cosw of e when the triple passes.
inline bool crosses_sphere(const SearchFrame& f, const PassFrame& p, int hs, int ks, int ls,
                           EventGeometry& e) {
  if (hs == 0 && ks == 0 && ls == 0) return false;
  const double h = hs, k = ks, l = ls;
  const double proj = (h * f.gh[0] + k * f.gh[1] + l * f.gh[2]) * f.dprim;
  if (proj < p.pmin || proj > p.pmax) return false;
  const double hs2 = metric_len2(f, h, k, l);
  if (hs2 > p.lim2) return false;
  const double perp2 = hs2 - proj * proj;
  if (perp2 < 1.0e-6) return false;
  const double s = std::sqrt(perp2);
  const double half = 0.5 * f.hp_len - proj;
  const double a2 = half * half;
  const double q2 = p.k0 * p.k0 - a2;
  const double cosw = (p.rho * p.rho + perp2 - q2) / (2.0 * p.rho * s);
  if (!(std::fabs(cosw) <= 1.0)) return false;
  e.hs = hs;
  e.ks = ks;
  e.ls = ls;
  e.proj = proj;
  e.hs2 = hs2;
  e.perp2 = perp2;
  e.s = s;
  e.a2 = a2;
  e.cosw = cosw;
  return true;
}

// The angles of a triple that passed crosses_sphere: omega, the azimuth
// beta, both psi positions (wrapped), the coupling reflection and the Bragg
// angles of secondary and coupling reflection.
void event_angles(const SearchFrame& f, const PassFrame& p, EventGeometry& e);

// Wraps a psi position once into [-180, 180], and for a single-line run
// whose scan range is given from 0 to 360 moves negative values up by 360.
double wrap_psi(double psi, int radtype, float psia);

// The reciprocal metric G* in double precision from lattice constants
// (Angstrom, degrees), and from those of the record.
void reciprocal_metric(double a, double b, double c, double alpha, double beta, double gamma,
                       double g[3][3]);
void reciprocal_metric(const DeckAsRead& d, double g[3][3]);

// The frame of the metric g and the primary (hp_h, hp_k, hp_l): G*, the
// reciprocal volume, G* hp, |Hp|, the reference direction R normal to Hp by
// the simulation's rule (or the part of the given reference normal to Hp),
// R x hp, G* R and |R|; the psi offset and the psi scale are left as they are.
void frame_of_metric(const double g[3][3], int hp_h, int hp_k, int hp_l, SearchFrame& f,
                     const std::optional<std::array<double, 3>>& given = std::nullopt);

// Sets up the run-wide frame: metric, Hp, the reference direction R (and
// d.ref, d.rxh), the psi offset from the UB matrix (d.psid) and the psi
// scale of the run.
void reference_direction(intensity_data& d, SearchFrame& f);

}  // namespace talvo
