// The psi-lambda panel of the plot (used by uplot only).
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// The panel below the profiles: frame, band lines, the loci of the events
// of evplot, the psi axis and the lambda label.  dpc: degrees of psi per cm.
void psi_lambda_panel(intensity_data& d, float dpc);

}  // namespace talvo
