// The absolute scale of the simulation: the incident intensity I0, from the
// reference reflections of the measured-data file when the deck names one,
// else the built-in value of the radiation.
#pragma once

#include "record/intensity_data.h"
#include "driver/talvo.h"

namespace talvo {

// Opens the named measured-data file on the scan unit, calls the reader of
// the radiation (CAD-4 for tubes, the synchrotron reader for the first
// polarisation, the neutron reader for neutrons), replaces I0 by the mean of
// the reference reflections' estimates, prints the scale-factor block and
// the timing report.  false: the run ends (file missing or reader error;
// the message has been printed).
bool measured_data_and_scale(intensity_data& d, FileNames& names);

}  // namespace talvo
