// The X-ray structure factor of one reflection.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// F = A + iB of reflection hkl at s = sin(theta)/lambda (1/Angstrom), summed
// over the atom list and the symmetry operators with f0 + f', f'' and the
// anisotropic temperature factors.  Returns |F| (electrons) in fbetr and the
// phase (radians) in phase, and leaves B in d.b000.  Above s = 6: |F| = 0,
// phase = 0.  A temperature factor above 1 (or no work storage) prints its
// message, sets errflag = 1 and leaves fbetr, phase and b000 unchanged.
//
// The sums read the run's structure view (d.structure, built from d at the
// first call: kernel/structure_of_record.h) with work storage of the
// call's own; the pure sums are kernel/structure_factor.h.
//
// Thread safety: fcalc1 writes d (b000, errflag, the listing, the view at
// the first call): threads may call it only with records of their own.
// Threads that share one run use kernel/structure_factor.h with the run's
// view and a scratch per thread.
void fcalc1(intensity_data& d, int h, int k, int l, float stl, float& fbetr, float& phase);

}  // namespace talvo
