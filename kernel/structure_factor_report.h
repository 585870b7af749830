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
// message of a value that is not a finite real) to d.out and sets
// d.errflag = 1 for a result without value.  Otherwise stores |F| in
// fbetr, the phase in phase and B in d.b000 (for beyond_range: 0, 0 and
// b000 untouched).
void hand_back_structure_factor(intensity_data& d, SumsFor kind, int h, int k, int l,
                                const StructureFactorResult& r,
                                const StructureFactorScratch& scratch, float& fbetr, float& phase);

}  // namespace talvo
