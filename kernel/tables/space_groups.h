// The built-in table of the 230 space groups (International Tables Vol. A):
// symbol, the operators of the primitive part in the printed order and the
// centrosymmetric flag.  Operators are held exactly: integer coefficients
// and translations in twelfths of a lattice period, 0 ... 11.
//
// An operator maps x to x'(j) = t(j)/12 + sum_k c(j,k) x(k).  A
// centrosymmetric group holds only the proper half of its operators; the
// other half is their product with the inversion through the origin.
// Centring translations (I, A, B, C, F) are not in the table: they follow
// from the first letter of the symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace talvo {

inline constexpr int kSpaceGroupCount = 230;
inline constexpr int kSpaceGroupTranslationDenominator = 12;

struct SpaceGroupOp {
  std::int8_t c[3][3];   // c(j,k): -1, 0 or +1
  std::int8_t t[3];      // t(j) in twelfths, 0 ... 11
};

struct SpaceGroupEntry {
  const char* symbol;    // Hermann-Mauguin symbol, 30 characters, blank-padded
  int nops;              // operators held, 1 ... 24
  bool centrosymmetric;  // true: the inversion images of the operators are implied
  int first;             // index of the group's first operator in kSpaceGroupOps
};

extern const SpaceGroupOp kSpaceGroupOps[];
extern const SpaceGroupEntry kSpaceGroups[kSpaceGroupCount];

// The entry of space group nsg (1 ... 230), or nullptr for any other number.
inline const SpaceGroupEntry* find_space_group(int nsg) {
  if (nsg < 1 || nsg > kSpaceGroupCount) return nullptr;
  return &kSpaceGroups[nsg - 1];
}

// The operators held for a group, in table order.
inline std::span<const SpaceGroupOp> space_group_ops(const SpaceGroupEntry& g) {
  return {kSpaceGroupOps + g.first, static_cast<std::size_t>(g.nops)};
}

}  // namespace talvo
