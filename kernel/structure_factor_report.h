// The listing side of the structure-factor routines fcalc1 and fcalc1_n:
// the messages of a failed sum and the values they hand back.
#pragma once

#include "kernel/structure_factor.h"
#include "record/intensity_data.h"

namespace talvo {

// Which messages the temperature-factor reports print: the X-ray ones
// carry the value of the quadratic form or of T, the neutron ones do not.
enum class SumsFor { xray, neutron };

// Writes the reports of r (every quadratic-form fault in scratch, the
// message of a value that is not a finite real) to d.out.  true when r has
// a value to hand back (ok, or beyond_range); false: the result has none
// and the run ends (the caller sets errflag).
bool report_structure_factor(const intensity_data& d, SumsFor kind, int h, int k, int l,
                             const StructureFactorResult& r,
                             const StructureFactorScratch& scratch);

// The value of a result that has one, as fcalc1 and fcalc1_n hand it back:
// |F| in fbetr, the phase in phase and B in b000 (beyond_range: 0, 0 and
// b000 untouched).  Pure.
inline void hand_back_structure_factor(const StructureFactorResult& r, float& fbetr,
                                       float& phase, float& b000) {
  if (r.status == StructureFactorStatus::ok) {
    fbetr = r.fabs;
    b000 = r.b000;
    phase = r.phase;
  } else {
    fbetr = 0.0f;
    phase = 0.0f;
  }
}

}  // namespace talvo
