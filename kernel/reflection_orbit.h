// Symmetry-equivalent reflections: the structure factor of every member of
// the orbit of h under the rotation parts of the operators follows from
// F(h) alone.
//
// For an operator (R, t) of the group, x' = R x + t, the sum over the
// atoms gives
//     F(h R) = exp(-2 pi i h . t) F(h),
// so |F| is shared and the phase moves by -2 pi h . t, a whole number of
// twelfths of a turn for the translations of the table.  Without f''
// (f'' = 0 for every type) F(-h) is the complex conjugate of F(h) as well
// (Friedel's law); with f'' the Friedel mates differ and only the group's
// own operators relate reflections.  A centrosymmetric list (icent = 1)
// brings the inversion images (-R, -t) of its operators into the group.
//
// The relations hold only when the operators form a group modulo the
// lattice (and its centring): OrbitSymmetry checks that once per run, and
// where it fails every orbit is the reflection alone.
#pragma once

#include <array>
#include <vector>

#include "kernel/structure_factor.h"
#include "kernel/structure_view.h"

namespace talvo {

using Hkl = std::array<int, 3>;

// How F of one reflection follows from F of another:
//   F(hkl) = exp(2 pi i shift12 / 12) x (conjugate ? conj(F(from)) : F(from)).
struct OrbitMember {
  Hkl hkl{};
  int shift12 = 0;          // 0 ... 11
  bool conjugate = false;
};

// The operators as a group, checked once per run.
struct OrbitSymmetry {
  bool usable = false;                 // false: orbits of one member only
  // Rotation parts and translations (twelfths) of every element of the
  // group modulo the centring, the inversion images included.
  std::vector<std::array<std::array<int, 3>, 3>> r;
  std::vector<std::array<int, 3>> t12;
};

// The group of the view's operators, or usable = false when they are not
// exact twelfths, repeat an element, or are not closed under products
// modulo the lattice and the centring of the atom list.
OrbitSymmetry make_orbit_symmetry(const StructureView& v);

// The distinct members of the orbit of hkl, hkl itself first (shift 0),
// each with its relation to F(hkl).  friedel: also -h' with conjugated F
// (only when no type has f'': !view_has_dispersion_imaginary, or neutrons).
// Indices beyond +-2^28 give the reflection alone.
void reflection_orbit(const OrbitSymmetry& s, const Hkl& hkl, bool friedel,
                      std::vector<OrbitMember>& members);

// The representative of the orbit of hkl: its smallest member in the order
// of (h, k, l) compared as integers, the same for every member of the
// orbit.  The relation returned gives F(hkl) from F(representative):
//   F(hkl) = exp(2 pi i shift12 / 12) x (conjugate ? conj(F(rep)) : F(rep)),
// with hkl in the member's hkl and the representative in rep.
struct OrbitKey {
  Hkl rep{};
  OrbitMember to_query;
};
OrbitKey orbit_representative(const OrbitSymmetry& s, const Hkl& hkl, bool friedel);

// F of a member from the result for the reflection it is related to: |F|
// shared, A and B turned (exactly for quarter turns), the phase from them.
// Results without a value are passed through.
StructureFactorResult related_structure_factor(const StructureFactorResult& from,
                                               const OrbitMember& relation);

}  // namespace talvo
