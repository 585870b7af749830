#include "kernel/fcalc1_n.h"

#include <exception>

#include "kernel/structure_factor_report.h"
#include "record/messages.h"

namespace talvo {

void fcalc1_n(intensity_data& d, int h, int k, int l, float& fbetr, float& phase) {
  StructureFactorWork* w = structure_factor_work(d);
  if (!w) return;
  try {
    const StructureFactorResult r = neutron_structure_factor(w->view, h, k, l, w->scratch);
    hand_back_structure_factor(d, SumsFor::neutron, h, k, l, r, w->scratch, fbetr, phase);
  } catch (const std::exception&) {   // no memory for the work storage
    atom_storage_failure(d);
    d.errflag = 1;
  }
}

}  // namespace talvo
