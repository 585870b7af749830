// A read-only view of the crystal structure for the structure-factor sums:
// atoms, scattering types and symmetry operators, copied once per run out of
// the run record (kernel/structure_of_record.h builds it).  The view holds
// nothing that changes from one reflection to the next, so any number of
// threads may read one view at once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "util/simd_target.h"


namespace talvo {

// One symmetry operator held exactly: x'(j) = t(j) + sum_k r[j][k] x(k);
// the indices transform as h'(k) = sum_j h(j) r[j][k].
struct ExactOp {
  std::array<std::array<int, 3>, 3> r{};   // whole coefficients (the record's reals rounded)
  std::array<int, 3> t12{};                // translation in twelfths, 0 ... 11 (when exact)
  std::array<float, 3> t{};                // translation as the record holds it
  bool exact = true;                       // t is a whole number of twelfths
};

// One scattering type.  X-rays: f0 from the coefficients, f' and f''.
// Neutrons: fp is the coherent scattering length, fpp unused.
struct ScatteringType {
  std::array<float, 14> formfa{};
  float fp = 0.0f;
  float fpp = 0.0f;
};

// The atoms twice: in the order of the listing (for the messages and the
// exact fallback sums) and in the blocks of the vectorised sums.
struct StructureView {
  // --- atoms in the order of the listing (centred copies included) -------
  int nat = 0;
  std::vector<std::array<float, 3>> x;       // fractional coordinates
  std::vector<std::array<float, 6>> beta;    // b11 b22 b33 b12 b13 b23
  std::vector<float> occupancy;
  std::vector<int> type;                     // 0-based; -1: no type of the list
  // --- scattering types ---------------------------------------------------
  // types holds the neutron types (fjs); the first xray_types of them have
  // f0 coefficients and f'' as well.
  std::vector<ScatteringType> types;
  int xray_types = 0;
  // --- symmetry -------------------------------------------------------------
  std::vector<ExactOp> ops;                  // the operators held (at most 24)
  int icent = 2;                             // 1: centrosymmetric, half held; 2: all held
  // Lattice centring of the atom list (the centred copies are atoms of the
  // list), translations in twelfths; empty for a primitive lattice.
  std::vector<std::array<int, 3>> centring;

  // --- the vectorised layout -------------------------------------------------
  // Atoms whose temperature factor is the same under every rotation part
  // (isotropic ones, and anisotropic ones on special positions of the
  // point group) take one T per reflection; the others one per term.  Each
  // block is padded with atoms of no weight to a multiple of kBlock.
  static constexpr int kBlock = 16;
  struct Block {
    int count = 0;                          // padded count
    std::vector<int> atom;                  // listing index, -1 for padding
    std::vector<std::uint32_t> fx, fy, fz;  // coordinates mod 1 in units of 2^-32
    std::vector<float> b11, b22, b33, b12x2, b13x2, b23x2;
    // Occupancy, doubled for a centrosymmetric list (0 for padding), and
    // the 0-based scattering type (-1: padding or no type of the list).
    std::vector<float> weight;
    std::vector<int> type;
  };
  Block invariant;   // one T per atom and reflection
  Block general;     // one T per atom and operator
  // false: coordinates or translations not finite or beyond 2^20 cells;
  // only the sums in the record's own float arithmetic apply.
  bool fixed_point = true;
  // The instruction set the vectorised sums run on (the run's choice).
  SimdTarget simd;
};

// True when some X-ray type has f'' != 0: then F(-h) is not the complex
// conjugate of F(h) and Friedel mates have different |F|.
// Thread safety: a pure function.
bool view_has_dispersion_imaginary(const StructureView& view);

}  // namespace talvo
