// The crystal and parameter report: lattice and metric, displacement
// parameters, the primary reflection, scattering factors, F000, the atoms,
// density and absorption.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// false: the run ends (the message has been printed).
bool crystal_report(intensity_data& d);

}  // namespace talvo
