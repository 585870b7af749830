// Reader of the measured data of a run with monochromated synchrotron
// radiation: the data file of the beamline's four-circle diffractometer, or
// a free-format list when the file name ends in "obs".
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// For the diffractometer file it first reads the further deck records from
// the deck (d.in): the reference reflections h k l, ended by 999 or by the
// end of the deck, and the line f1 f2 f3 d1 d2 d3 mon sc.  Then it reads
// the open scan unit (d.scan) to its end, fills the measured-scan record and
// lists the reference reflections.  Returns with errflag = 1 after a
// structure-factor error, an unreadable deck record, or the report of a
// block of the file that cannot be read.
void hasyl4(intensity_data& d);

}  // namespace talvo
