// Lattice centring of the atom list: a centred lattice (I, A, B, C, F) is
// covered by appending a shifted copy of every atom for each centring
// translation, so that the structure-factor sums over the atoms and the
// primitive operators span the whole cell.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "record/intensity_data.h"

namespace talvo {

// Centring multiplicity of the lattice named by the first character of the
// space-group symbol: 2 for "A", "B", "C", "I", 4 for "F", else 1 ("P",
// "R" on rhombohedral axes, lower case, a blank or empty symbol).
int centring_multiplicity(const std::string& sgsymbol);

// The centring translations of that lattice in twelfths of the periods
// (6: a half), in the order bravai appends them; empty for a primitive one.
std::vector<std::array<int, 3>> centring_translations(const std::string& sgsymbol);

// Appends the centred copies of atoms 1 ... nat (coordinates shifted by the
// centring translations, everything else copied) and multiplies d.nat by
// the centring multiplicity.  The atom arrays grow if they are too short.
void bravai(intensity_data& d, const std::string& sgsymbol);

}  // namespace talvo
