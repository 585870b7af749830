// The crystal's symmetry in a dynamical psi-scan.
#include "kernel/dynamical/psi_symmetry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace talvo::dynamical {

namespace {

// Finds the operations that leave the primary, the lattice metric and the surface normal
// unchanged, and uses them to replace an azimuth by an equivalent one. psi_symmetries turns each
// such matrix into a turn and a sense of psi, psi_representative picks the smallest image of an
// azimuth, and point_before takes a point computed at that image back through the inverse matrix.
// Indices are row vectors multiplied by the matrix from the right, and the Cartesian map follows
// the same convention.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double distance(const Vector3& a, const Vector3& b) {
  const Vector3 d = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(dot(d, d));
}

Indices times(const Indices& h, const IndexMatrix& r) {
  Indices out{};
  for (int k = 0; k < 3; ++k) out[k] = h[0] * r[0][k] + h[1] * r[1][k] + h[2] * r[2][k];
  return out;
}

int determinant(const IndexMatrix& r) {
  return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
         r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

// The inverse of an integer matrix of determinant +-1 (its adjugate over
// the determinant).
IndexMatrix inverse_of(const IndexMatrix& r) {
  const int det = determinant(r);
  IndexMatrix out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The cyclic indices give each cofactor its sign, and taking rows from j and columns from i
      // transposes it. Multiplying by det equals dividing by it only because det is 1 or -1.
      const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      out[i][j] = (r[a][c] * r[b][d] - r[a][d] * r[b][c]) * det;
    }
  }
  return out;
}

// The Cartesian map of the operation: v = sum c_i a*_i goes to
// sum c_i (sum_k r[i][k] a*_k), with c_i = v . a_i (a_i the real axes).
struct CartesianMap {
  std::array<Vector3, 3> real{};    // a_i, dual to the reciprocal axes
  std::array<Vector3, 3> image{};   // the images of a*_i
  Vector3 operator()(const Vector3& v) const {
    Vector3 out{};
    for (int i = 0; i < 3; ++i) {
      const double c = dot(v, real[i]);
      for (int k = 0; k < 3; ++k) out[k] += c * image[i][k];
    }
    return out;
  }
};

CartesianMap cartesian_map(const std::array<Vector3, 3>& axes, const IndexMatrix& r) {
  CartesianMap m;
  // The signed volume makes a_i . a*_j one for i = j and zero otherwise, for left-handed axes too.
  // The axes must not be coplanar.
  const double vstar = dot(axes[0], cross(axes[1], axes[2]));
  for (int i = 0; i < 3; ++i) {
    const Vector3 x = cross(axes[(i + 1) % 3], axes[(i + 2) % 3]);
    m.real[i] = {x[0] / vstar, x[1] / vstar, x[2] / vstar};
    // Row i of r is what times() gives for the i-th unit index triple, so the map and the index
    // arithmetic agree.
    m.image[i] = reciprocal_vector(axes, {r[i][0], r[i][1], r[i][2]});
  }
  return m;
}

// Whether the map keeps lengths and angles of the lattice: the images of
// the reciprocal axes have their metric.
bool keeps_metric(const std::array<Vector3, 3>& axes, const CartesianMap& m) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double scale = std::sqrt(dot(axes[i], axes[i]) * dot(axes[j], axes[j]));
      // The tolerance is relative to the two axis lengths, so it does not depend on the cell's
      // size. Mirror operations pass as well, since dot products do not see handedness.
      if (std::fabs(dot(m.image[i], m.image[j]) - dot(axes[i], axes[j])) > 1e-9 * scale) return false;
    }
  }
  return true;
}

constexpr IndexMatrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

}  // namespace

std::vector<PsiSymmetry> psi_symmetries(const PsiScanCrystal& c, const std::vector<IndexMatrix>& rotations) {
  std::vector<PsiSymmetry> out(1);
  // The identity is put first whatever the list holds, so the result is not empty and
  // psi_representative can read front(). The loop skips the list's own identity to avoid a
  // duplicate.
  out[0].r = out[0].inverse = kIdentity;
  const double normal = std::sqrt(dot(c.normal, c.normal));
  const Vector3 n = {c.normal[0] / normal, c.normal[1] / normal, c.normal[2] / normal};
  for (const IndexMatrix& r : rotations) {
    if (r == kIdentity || std::abs(determinant(r)) != 1 || times(c.primary, r) != c.primary) continue;
    const CartesianMap m = cartesian_map(c.axes, r);
    // The normal was brought to unit length because this tolerance is absolute. An operation that
    // moves the normal would change the boundary conditions, even if it suits the lattice.
    if (!keeps_metric(c.axes, m) || distance(m(n), n) > 1e-9) continue;
    PsiSymmetry s;
    s.r = r;
    s.inverse = inverse_of(r);
    const Vector3 zero = m(c.frame.zero);
    // The map fixes Hp and keeps angles, so the image of zero stays normal to Hp and its two
    // components give its azimuth: an image along ninety gives pi/2.
    s.turn = std::atan2(dot(zero, c.frame.ninety), dot(zero, c.frame.zero));
    s.mirrored = determinant(r) < 0;
    out.push_back(s);
  }
  return out;
}

double psi_image(const PsiSymmetry& s, double psi) {
  // A mirror reverses the sense of psi: with a turn of 90 degrees, psi = 30 goes to 60, while a
  // rotation takes it to 120.
  const double p = s.mirrored ? s.turn - psi : s.turn + psi;
  const double reduced = p - kTwoPi * std::floor(p / kTwoPi);
  // For a tiny negative p, adding a full turn can round to exactly 2 pi; returning 0 keeps the
  // result in [0, 2 pi).
  return reduced < kTwoPi ? reduced : 0.0;
}

PsiRepresentative psi_representative(const std::vector<PsiSymmetry>& symmetries, double psi) {
  PsiRepresentative best{psi_image(symmetries.front(), psi), 0};
  for (std::size_t i = 1; i < symmetries.size(); ++i) {
    const double p = psi_image(symmetries[i], psi);
    // The strict comparison keeps the earlier operation on a tie, so the identity wins where it
    // can. With turns of 0, 120 and 240 degrees, psi = 250 has the images 250, 10 and 130, and
    // index 1 is chosen.
    if (p < best.psi) best = {p, i};
  }
  return best;
}

PsiPoint point_before(const PsiPoint& p, const PsiSymmetry& s) {
  PsiPoint out = p;
  for (Candidate& b : out.beams) b.hkl = times(b.hkl, s.inverse);
  // With one secondary at most there is nothing to reorder, and without one flux pair per
  // secondary the beams and fluxes could not be moved together.
  if (out.beams.size() <= 3 || out.secondary.size() + 2 != out.beams.size()) return out;
  std::vector<std::size_t> order(out.secondary.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Candidate &x = out.beams[a + 2], &y = out.beams[b + 2];
    // Equal ratios are ordered by the indices already taken back, whose order can differ from that
    // in p.
    return x.ratio != y.ratio ? x.ratio < y.ratio : x.hkl < y.hkl;
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Beams are read from p because out.beams is being overwritten; the origin and the primary
    // keep slots 0 and 1.
    out.beams[i + 2] = p.beams[order[i] + 2];
    out.beams[i + 2].hkl = times(p.beams[order[i] + 2].hkl, s.inverse);
    out.secondary[i] = p.secondary[order[i]];
  }
  return out;
}

}  // namespace talvo::dynamical
