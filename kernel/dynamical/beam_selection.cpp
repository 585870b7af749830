// The beams of an N-beam problem: the reciprocal-lattice points near the
// Ewald sphere over the primary's rocking range.
#include "kernel/dynamical/beam_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvo::dynamical {

namespace {

double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Indices minus(const Indices& a, const Indices& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The smallest |alpha_g| over the rocking range: alpha at its ends and at
// the incidence itself, zero where it changes sign between them.
double smallest_excitation(const Vector3& k0, const Vector3& g, const RockingRange& r) {
  // Since |k0 + g|^2 - K^2 = 2 k0.g + g^2, only the dot product changes with the angle; turning
  // keeps |k0|, so k2 holds for the whole range.
  const double k2 = dot(k0, k0), g2 = dot(g, g);
  std::vector<double> angles = {r.low};
  // The incidence is added only strictly inside the range, which keeps the angles ascending, so
  // that the sign test below compares neighbours.
  if (r.low < 0.0 && r.high > 0.0) angles.push_back(0.0);
  angles.push_back(r.high);
  double best = std::numeric_limits<double>::infinity(), previous = 0.0;
  for (std::size_t i = 0; i < angles.size(); ++i) {
    const double alpha = (2.0 * dot(turned(k0, r.axis, angles[i]), g) + g2) / k2;
    // alpha is continuous in the angle, so a change of sign means that the point crosses the
    // sphere in between.
    if (i > 0 && (alpha > 0.0) != (previous > 0.0)) return 0.0;
    best = std::min(best, std::fabs(alpha));
    previous = alpha;
  }
  return best;
}

// The largest index along each axis of a point inside the limiting sphere
// |g| <= 2K: 2K times the length of the real axis.
std::array<int, 3> index_limits(const std::array<Vector3, 3>& axes, double k) {
  // The volume of the reciprocal cell; the axes must not be coplanar, or the division below fails.
  // An index is the dot product of g with the real axis, hence at most |g| times its length: a 5 A
  // cubic axis with K = 1 gives 10.
  const double vstar = std::fabs(dot(axes[0], cross(axes[1], axes[2])));
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const double real_axis = std::sqrt(dot(cross(axes[(i + 1) % 3], axes[(i + 2) % 3]),
                                           cross(axes[(i + 1) % 3], axes[(i + 2) % 3]))) / vstar;
    out[i] = static_cast<int>(std::ceil(2.0 * k * real_axis));
  }
  return out;
}

Candidate measure(const Indices& h, double excitation, const std::function<Complex(const Indices&)>& chi,
                  const BeamRule& rule) {
  Candidate c;
  c.hkl = h;
  c.excitation = excitation;
  const double strength = std::sqrt(std::abs(chi(h) * chi({-h[0], -h[1], -h[2]})));
  c.width = 2.0 * strength;
  // The infinite ratio fails every finite limit on widths, and with a positive floor it also
  // avoids dividing by a zero width. For chi of 1e-6 both ways the width is 2e-6, so an excitation
  // of 3e-5 gives the ratio 15.
  c.ratio = strength >= rule.chi_floor ? excitation / c.width : std::numeric_limits<double>::infinity();
  return c;
}

}  // namespace

Vector3 reciprocal_vector(const std::array<Vector3, 3>& axes, const Indices& h) {
  Vector3 g{};
  for (int i = 0; i < 3; ++i) g[i] = h[0] * axes[0][i] + h[1] * axes[1][i] + h[2] * axes[2][i];
  return g;
}

// Rodrigues' rotation formula. The axis is not normalised here, so one that is not of unit length
// would change the length of the vector as well as its direction.
Vector3 turned(const Vector3& v, const Vector3& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), d = dot(axis, v);
  const Vector3 x = cross(axis, v);
  return {v[0] * c + x[0] * s + axis[0] * d * (1.0 - c), v[1] * c + x[1] * s + axis[1] * d * (1.0 - c),
          v[2] * c + x[2] * s + axis[2] * d * (1.0 - c)};
}

BeamChoice select_beams(const Vector3& k0, const std::array<Vector3, 3>& axes, const Indices& primary,
                        const RockingRange& rocking, const std::function<Complex(const Indices&)>& chi,
                        const BeamRule& rule) {
  const double k = std::sqrt(dot(k0, k0));
  // |chi_g| <= about |chi_0|: points farther than this never qualify
  const double reach = 4.0 * rule.widths * 2.0 * std::abs(chi({0, 0, 0}));
  const std::array<int, 3> lim = index_limits(axes, k);
  BeamChoice out;
  // The origin and the primary go in first and without a test of their ratio. Their places 0 and 1
  // are relied on by the sort below and by beam_problem.
  out.beams.push_back(measure({0, 0, 0}, 0.0, chi, rule));
  out.beams.push_back(measure(primary, smallest_excitation(k0, reciprocal_vector(axes, primary), rocking), chi,
                              rule));
  for (int h = -lim[0]; h <= lim[0]; ++h) {
    for (int kk = -lim[1]; kk <= lim[1]; ++kk) {
      for (int l = -lim[2]; l <= lim[2]; ++l) {
        const Indices idx = {h, kk, l};
        if (idx == Indices{0, 0, 0} || idx == primary) continue;
        const Vector3 g = reciprocal_vector(axes, idx);
        // The index box encloses the limiting sphere, so its corners still have to be cut off
        // here.
        if (dot(g, g) > 4.0 * k * k) continue;
        const double excitation = smallest_excitation(k0, g, rocking);
        // Points beyond the reach are dropped before chi is evaluated and do not appear among the
        // rejected either. With |chi_0| = 1e-5 and 30 widths the reach is 4 * 30 * 2 * 1e-5 =
        // 2.4e-3.
        if (excitation > reach) continue;
        const Candidate c = measure(idx, excitation, chi, rule);
        (c.ratio <= rule.widths ? out.beams : out.rejected).push_back(c);
      }
    }
  }
  // Ties are settled by the indices, so the order is definite even among the points below the
  // floor, whose ratios are all infinite.
  auto by_ratio = [](const Candidate& a, const Candidate& b) {
    return a.ratio != b.ratio ? a.ratio < b.ratio : a.hkl < b.hkl;
  };
  std::sort(out.beams.begin() + 2, out.beams.end(), by_ratio);
  std::sort(out.rejected.begin(), out.rejected.end(), by_ratio);
  return out;
}

// Expects the list as select_beams orders it, origin first and primary second, since the primary
// is set to place 1 without a search.
NBeamProblem beam_problem(const Vector3& k0, const std::array<Vector3, 3>& axes,
                          const std::vector<Candidate>& beams,
                          const std::function<Complex(const Indices&)>& chi, const Vector3& normal,
                          double thickness) {
  NBeamProblem p;
  p.k0 = k0;
  p.normal = normal;
  p.thickness = thickness;
  p.primary = 1;
  for (const Candidate& b : beams) p.beams.push_back(reciprocal_vector(axes, b.hkl));
  // chi is stored row by row: the entry for beams i and j stands at i * n + j and belongs to the
  // difference h_i - h_j. With 3 beams the pair (1, 2) is entry 5, and the diagonal holds chi of 0
  // 0 0.
  for (const Candidate& a : beams) {
    for (const Candidate& b : beams) p.chi.push_back(chi(minus(a.hkl, b.hkl)));
  }
  // Sets the origin's vector to exact zeros. The chi entries above still come from the indices of
  // the first candidate, so that candidate has to be the origin; an empty list is not allowed.
  p.beams[0] = {0, 0, 0};
  return p;
}

}  // namespace talvo::dynamical
