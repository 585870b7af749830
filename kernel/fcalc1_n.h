// The neutron structure factor of one reflection.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// F = A + iB of reflection hkl from the coherent scattering lengths fjs of
// the types, the atom list and the symmetry operators.  Returns |F| (fm) in
// fbetr and the phase (radians) in phase, and leaves B in d.b000.  A
// temperature factor above 1 (or no work storage) prints its message, sets
// errflag = 1 and leaves fbetr, phase and b000 unchanged.
//
// Thread safety: as fcalc1 (kernel/fcalc1.h).
void fcalc1_n(intensity_data& d, int h, int k, int l, float& fbetr, float& phase);

}  // namespace talvo
