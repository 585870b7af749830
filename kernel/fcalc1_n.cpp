#include "kernel/fcalc1_n.h"

#include <exception>

#include "kernel/structure_factor_report.h"
#include "kernel/structure_of_record.h"
#include "record/messages.h"

namespace talvo {

void fcalc1_n(intensity_data& d, int h, int k, int l, float& fbetr, float& phase) {
  const StructureView* view = run_structure_view(d);
  if (!view) return;
  // The work storage of the sums, of this call alone (it grows with the
  // atoms; the event search sums its reflections with storage of its own).
  StructureFactorScratch scratch;
  try {
    const StructureFactorResult r = neutron_structure_factor(*view, h, k, l, scratch);
    if (!report_structure_factor(d, SumsFor::neutron, h, k, l, r, scratch)) {
      d.errflag = 1;
      return;
    }
    hand_back_structure_factor(r, fbetr, phase, d.b000);
  } catch (const std::exception&) {   // no memory for the work storage
    atom_storage_failure(d);
    d.errflag = 1;
  }
}

}  // namespace talvo
