// The beams of an N-beam problem: every reciprocal-lattice point close
// enough to the Ewald sphere, over the rocking range of the primary, to
// change the result.
//
// A point g is measured by its excitation alpha_g = (|k0 + g|^2 - K^2) / K^2
// (the relative distance of the sphere through its end from the Ewald
// sphere) against its own dynamical width w_g = 2 sqrt(|chi_g chi_-g|), the
// range of alpha over which g alone would reflect totally.  A point is a
// beam when its susceptibility reaches the floor and the smallest |alpha_g|
// over the rocking range is at most `widths` times w_g.  The origin and the
// primary are beams always.
#pragma once

#include <array>
#include <complex>
#include <functional>
#include <vector>

#include "kernel/dynamical/nbeam_solver.h"

namespace talvo::dynamical {

using Indices = std::array<int, 3>;

struct BeamRule {
  double widths = 30.0;       // largest distance from the sphere, in the point's own widths
  double chi_floor = 1e-9;    // smallest sqrt(|chi_g chi_-g|) of a beam
};

// The rocking of the primary: k0 turned about `axis` (a unit vector) by
// angles from `low` to `high` (radians) about the given k0.
struct RockingRange {
  Vector3 axis{};
  double low = 0.0, high = 0.0;
};

struct Candidate {
  Indices hkl{};
  double excitation = 0.0;   // the smallest |alpha_g| over the rocking range
  double width = 0.0;        // w_g
  double ratio = 0.0;        // excitation / width (infinite below the floor)
};

struct BeamChoice {
  std::vector<Candidate> beams;      // origin, primary, then by ratio
  std::vector<Candidate> rejected;   // the points within reach of the sphere left out, by ratio
};

// Chooses the beams for incidence k0 (1/A, |k0| = 1/lambda) on a lattice of
// reciprocal axes `axes` (Cartesian a*, b*, c*, 1/A) with the given
// primary.  chi(h) is the susceptibility of indices h.  Points beyond the
// limiting sphere (|g| > 2K) are never beams.
BeamChoice select_beams(const Vector3& k0, const std::array<Vector3, 3>& axes, const Indices& primary,
                        const RockingRange& rocking, const std::function<Complex(const Indices&)>& chi,
                        const BeamRule& rule = {});

// The problem of the chosen beams (chi of every ordered pair from chi(h)).
NBeamProblem beam_problem(const Vector3& k0, const std::array<Vector3, 3>& axes,
                          const std::vector<Candidate>& beams,
                          const std::function<Complex(const Indices&)>& chi, const Vector3& normal,
                          double thickness);

// The Cartesian vector of indices h.
Vector3 reciprocal_vector(const std::array<Vector3, 3>& axes, const Indices& h);

// k0 turned about the unit vector axis by angle (radians).
Vector3 turned(const Vector3& k0, const Vector3& axis, double angle);

}  // namespace talvo::dynamical
