// The crystal's symmetry in a dynamical psi-scan: an operation of the point
// group that keeps the primary's scattering vector Hp and the surface normal
// turns (or mirrors) the whole N-beam problem at azimuth psi into the
// problem at another azimuth, each beam g into g R.  The susceptibilities
// of the turned beams differ from the first ones by phase factors of the
// form u_i / u_j (the operation's translation), which the fields absorb:
// every flux, hence every integral of a psi point, is the same at the two
// azimuths, and only the indices of the beams change.
//
// A scan computes each class of equivalent azimuths once, at its
// representative, and takes the others from it.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "kernel/dynamical/psi_point.h"

namespace talvo::dynamical {

using IndexMatrix = std::array<std::array<int, 3>, 3>;

// One operation as a map of psi (radians):
//   psi' = turn + psi (a rotation about Hp) or turn - psi (a mirror through Hp),
// with the beam of indices h at psi the beam h R at psi'.
struct PsiSymmetry {
  IndexMatrix r{};         // (h R)_k = sum_i h_i r[i][k]
  IndexMatrix inverse{};   // R^-1
  double turn = 0.0;       // radians
  bool mirrored = false;
};

// The operations among `rotations` (the rotation parts of the crystal's
// point group acting on indices, as h R) that keep the crystal's primary and
// its surface normal and preserve the lattice's metric, the identity first.
// Where the identity is not among them it is added.
std::vector<PsiSymmetry> psi_symmetries(const PsiScanCrystal& c, const std::vector<IndexMatrix>& rotations);

// The image of psi under s, reduced to [0, 2 pi).
double psi_image(const PsiSymmetry& s, double psi);

// The representative of psi's class of azimuths (the smallest image in
// [0, 2 pi)) and the operation that takes psi to it.
struct PsiRepresentative {
  double psi = 0.0;
  std::size_t symmetry = 0;
};
PsiRepresentative psi_representative(const std::vector<PsiSymmetry>& symmetries, double psi);

// The point at psi from the point p at s(psi): the same integrals, each
// beam's indices h R^-1, the secondaries in the order a point of their own
// puts them (by distance from the sphere in their widths, then indices).
PsiPoint point_before(const PsiPoint& p, const PsiSymmetry& s);

}  // namespace talvo::dynamical
