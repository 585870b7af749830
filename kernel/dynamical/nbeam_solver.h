// N-beam dynamical diffraction of X-rays by a perfect crystal: the
// fundamental equations of every beam at once, solved for the wave-vector
// component along the surface normal in full (an eigenproblem of order 4N),
// with the boundary conditions of a semi-infinite crystal or of a plate.
//
// Conventions (docs/dynamical.md gives the physics and its references):
//   - wave vectors and reciprocal vectors in 1/Angstrom with |k| = 1/lambda
//     and |g| = 1/d (the crystallographer's convention); a wave is
//     exp(2 pi i (k.r - nu t)), so that absorption is Im chi_0 > 0
//     (kernel/dynamical/susceptibility.h turns structure factors into chi);
//   - the surface normal n points into the crystal; the entrance surface is
//     z = n.r = 0, the back surface of a plate z = t;
//   - beam 0 is the origin of the reciprocal lattice (the incident and
//     specularly reflected waves); the field of beam g in the crystal is
//     D_g exp(2 pi i (k0t + g + q n).r) with k0t the incident vector's part
//     along the surface and q, common to all beams, the eigenvalue;
//   - each beam's field has two components along unit vectors normal to
//     k0 + g; for the incident beam sigma is normal to the plane of k0 and
//     k0 + g_p (g_p the primary beam) and pi = u0 x sigma.
//
// The functions are pure: no printing, no state kept between calls.
#pragma once

#include <array>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace talvo::dynamical {

using Vector3 = std::array<double, 3>;
using Complex = std::complex<double>;

struct NBeamProblem {
  Vector3 k0{};                    // incident wave vector in vacuum, 1/A
  std::vector<Vector3> beams;      // g_0 = 0 (the origin), g_1 ... (1/A)
  std::size_t primary = 1;         // the beam that defines sigma and pi
  // chi[i * N + j] = chi of g_i - g_j (N = beams.size()); chi[i * N + i]
  // is chi_0.  Without absorption chi[j * N + i] = conj(chi[i * N + j]).
  std::vector<Complex> chi;
  Vector3 normal{};                // inward normal of the entrance surface
  double thickness = std::numeric_limits<double>::infinity();   // A; infinity: semi-infinite
};

enum class NBeamStatus {
  ok,
  bad_input,            // sizes disagree, g_0 not 0, a zero or non-finite vector
  enters_through_back,  // the incident beam does not point into the crystal (k0.n <= 0)
  solver_failed,        // the eigenproblem or the boundary equations have no solution
};

// The flux ratio |gamma_g / gamma_0| |D_g|^2 / |D_0|^2 of one beam in the
// vacuum, summed over both of its polarizations, for sigma and for pi
// incidence.  Beam 0's reflected part is the specular reflection, its
// transmitted part the forward beam behind a plate.  An evanescent beam
// (no real vacuum wave vector along the surface's normal) carries none.
struct BeamFlux {
  double reflected_sigma = 0.0, reflected_pi = 0.0;
  double transmitted_sigma = 0.0, transmitted_pi = 0.0;   // 0 for a semi-infinite crystal
  bool evanescent = false;
};

struct NBeamResult {
  NBeamStatus status = NBeamStatus::ok;
  std::vector<BeamFlux> beams;      // in the order of the problem's beams
  // The eigenvalues q (1/A) of the waves kept in the crystal: 2N of them
  // for a semi-infinite crystal (those travelling or decaying inwards),
  // all 4N for a plate.
  std::vector<Complex> q;
};

// Eigen's complex eigensolver with its memory (in the solver's file).
struct NBeamEigensolver;
struct NBeamEigensolverDeleter {
  void operator()(NBeamEigensolver* p) const;
};

// The memory of the solver's arrays, kept by a caller that solves many
// problems in turn (one per thread), so that no solution allocates: the
// eigenproblem's matrix, vectors, Eigen's solver and LAPACK's workspace
// (its size asked for once per order), the boundary equations.  It holds no
// result: a solution depends on its problem alone.
struct NBeamWorkspace {
  std::vector<Complex> matrix, vectors, eigenvalues, work, boundary, amplitudes;
  std::vector<double> real_work, inwardness;
  std::vector<int> pivots;
  std::vector<std::size_t> order;
  std::unique_ptr<NBeamEigensolver, NBeamEigensolverDeleter> eigensolver;
  std::size_t work_order = 0;   // the order LAPACK's workspace was sized for
};

// Solves the problem.  The result's status says why there is no solution.
NBeamResult solve_nbeam(const NBeamProblem& problem);
NBeamResult solve_nbeam(const NBeamProblem& problem, NBeamWorkspace& workspace);

}  // namespace talvo::dynamical
