// How the deck states the symmetry of a structure: the number of the
// built-in table when the file's operations are that entry's setting,
// typed operators (at most 24, half of them with icent = 1 when the
// inversion lies at the origin) otherwise, and where even that does not
// fit, a change of setting to the table's (axes permuted, origin moved).
#pragma once

#include <array>
#include <string>
#include <vector>

#include <gemmi/symmetry.hpp>

#include "decks/crystal_structure.h"

namespace talvo::deck {

// A change of setting x' = r x + shift (r a signed permutation matrix,
// shift in 24ths of the axes).
struct SettingChange {
  std::array<std::array<int, 3>, 3> r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::array<int, 3> shift{};   // 24ths
};

struct DeckSymmetry {
  int nsg = 0;                     // 1 ... 230: the table; 0: typed operators
  int icent = 2;                   // typed: 1 = half of a centrosymmetric list
  std::vector<gemmi::Op> typed;    // typed operators in deck order (identity first)
  bool changed = false;            // the structure was moved to the table's setting
  SettingChange change;
  std::vector<gemmi::Op> ops;      // every operation of the group in the deck's frame
};

// Every operation of table entry nsg (the operators held, their inversion
// images for a centrosymmetric entry and the centring translations of the
// symbol's first letter), wrapped and sorted.
std::vector<gemmi::Op> table_group_ops(int nsg);

// Decides between table number, typed operators and change of setting.
DeckSymmetry choose_symmetry(const CrystalStructure& s);

// Moves cell, coordinates and U-ij of s by the change of setting.
void change_setting(CrystalStructure& s, const SettingChange& c);

// Indices of a reflection after the change of setting (h' = h r^-1).
std::array<int, 3> changed_indices(const SettingChange& c, const std::array<int, 3>& h);

// false when h k l is no point of the centred lattice of the group.
bool lattice_point(const std::vector<gemmi::Op>& ops, const std::array<int, 3>& h);

// The number of operations of the group that leave the site in place (within
// tol Angstrom): 1 for a general position.
int site_symmetry_count(const std::vector<gemmi::Op>& ops, const std::array<double, 6>& cell,
                        const std::array<double, 3>& x, double tol);

// An atom near a special position, placed on it.  The operations that bring
// the site within tol Angstrom of itself (translated back by whole cell
// edges) generate a group; the site is moved to the mean of its images under
// that group, the point they all leave in place.  count is the number of
// operations of the whole group that leave the new site in place (within
// 1e-4 Angstrom), moved its distance from the given site (Angstrom).  A
// general position stays where it is with count 1.
struct SpecialPosition {
  std::array<double, 3> x{};
  int count = 1;
  double moved = 0;
};
SpecialPosition special_position(const std::vector<gemmi::Op>& ops,
                                 const std::array<double, 6>& cell,
                                 const std::array<double, 3>& x, double tol);

// The reciprocal lengths a*, b*, c* of a cell.
std::array<double, 3> reciprocal_lengths(const std::array<double, 6>& cell);

}  // namespace talvo::deck
