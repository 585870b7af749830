#include "kernel/fcalc1.h"

#include <exception>

#include "kernel/structure_factor_report.h"
#include "kernel/structure_of_record.h"
#include "record/messages.h"

namespace talvo {

void fcalc1(intensity_data& d, int h, int k, int l, float stl, float& fbetr, float& phase) {
  if (stl > 6.0f) {
    fbetr = 0.0f;
    phase = 0.0f;
    return;
  }
  const StructureView* view = run_structure_view(d);
  if (!view) return;
  // The work storage of the sums, of this call alone (it grows with the
  // atoms; the event search sums its reflections with storage of its own).
  StructureFactorScratch scratch;
  try {
    const StructureFactorResult r = xray_structure_factor(*view, h, k, l, stl, scratch);
    if (!report_structure_factor(d, SumsFor::xray, h, k, l, r, scratch)) {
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
