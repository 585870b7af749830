// Reader of the measured data of a tube run: the data file of a CAD-4
// four-circle diffractometer, or a free-format list when the file name ends
// in "obs".
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// Reads the open scan unit (d.scan) to its end: the psi-scan points of the
// primary into the measured-scan record, every reference reflection into
// the I0 sum and the reference table of the listing.  Returns with
// errflag = 1 after a structure-factor error or after the report of a
// psi-scan block that cannot be read.
void cad4(intensity_data& d);

}  // namespace talvo
