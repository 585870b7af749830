// The inner sums of the structure factor over one block of atoms, in
// vector instructions chosen at run time (kernel/structure_factor.cpp
// calls them; nothing else should).
#pragma once

#include <cstdint>

#include "kernel/structure_view.h"
#include "util/simd_target.h"

namespace talvo {

// The operators for one reflection: h' = h R_i wrapped to 32 bits, the
// phase offset h . t_i in units of 2^-32 of a turn, and the products of
// the float indices for the quadratic form.
struct OperatorTerms {
  int count = 0;
  std::uint32_t hx[48], hy[48], hz[48], p[48];
  float hh[48], kk[48], ll[48], hk[48], hl[48], kl[48];
};

// Per atom n of the block: C_n = sum_i T cos(phi), S_n = sum_i T sin(phi)
// with T = 1 (per_term_t false) or exp(-Q(h'_i)); then into the 16 partial
// sums, slot n mod 16:
//   complete:   A += ca C - cb S,   B += cb C + ca S
//   otherwise:  A += ca C,          B += cb C.
// False when some Q is negative or has no value (the sums are then void).
// Each runs on the instruction set simd.
bool block_sums_simd(SimdTarget simd, const StructureView::Block& block, const float* ca, const float* cb,
                     const OperatorTerms& ops, bool complete, bool per_term_t, float* acc_a,
                     float* acc_b);

// T = exp(-Q(h)) per atom of the block for the indices of h (hh ... kl as
// in OperatorTerms); false when some Q is negative or has no value.
bool block_temperature_simd(SimdTarget simd, const StructureView::Block& block, float hh, float kk, float ll,
                            float hk, float hl, float kl, float* t);

// The per-atom factors of the block for the sums above: ca = w T f and
// cb = w T f'' with w the block's weight, T = t[n] (1 when t is null) and
// f, f'' the entries of the atom's type in ff and fpp; 0 for padding and
// for types from ntypes on.  The products in this order: (w T) f.
void block_factors_simd(SimdTarget simd, const StructureView::Block& block, const float* ff, const float* fpp,
                        int ntypes, const float* t, float* ca, float* cb);

}  // namespace talvo
