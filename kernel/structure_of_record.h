// The structure view (kernel/structure_view.h) of the run record: its atoms,
// scattering types and symmetry operators as the structure-factor sums read
// them.  The pure sums (kernel/structure_factor.h) see only the view.
#pragma once

#include "kernel/structure_view.h"
#include "record/intensity_data.h"

namespace talvo {

// Fills view from the run record: atoms 1 ... nat (as far as the arrays
// reach), types, operators 1 ... ns, icent and the centring of sgsymbol.
// Reuses the storage of view.  Throws std::bad_alloc when out of memory.
// Thread safety: reads d only; threads may build views of one record at once.
void build_structure_view(const intensity_data& d, StructureView& view);

inline StructureView make_structure_view(const intensity_data& d) {
  StructureView v;
  build_structure_view(d, v);
  return v;
}

// The view of the run, d.structure: built from d at the first call and the
// same for every later one (fcalc1 and fcalc1_n read it; the structure is
// complete by their first call: the deck read, the atom list centred, the
// displacements turned into beta-ij).  A caller that changes the structure
// of d afterwards resets d.structure.  nullptr, after the storage message
// and errflag = 1, when there is no memory for the view.
// Thread safety: the first call writes d.structure; later calls only read
// it (threads that share one record call it once before they start).
const StructureView* run_structure_view(intensity_data& d);

}  // namespace talvo
