// Reader of the measured data of a neutron run: a free-format list of
// h k l theta psi I records, whatever the file's name.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// Reads the open scan unit (d.scan) to its end: points of the primary into
// the measured-scan record, every other record as a reference reflection
// (no absorption, no polarisation) into the I0 sum and the reference table.
// Returns with errflag = 1 after a structure-factor error.
void neutron(intensity_data& d);

}  // namespace talvo
