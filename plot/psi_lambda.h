// The psi-lambda panel of the plot (used by uplot only).
#pragma once

#include "plot/ps_page.h"
#include "record/intensity_data.h"

namespace talvo {

// The panel below the profiles: frame, band lines, the loci of the events
// of evplot, the psi axis and the lambda label, drawn on page from the
// record d.  dpc: degrees of psi per cm.
void psi_lambda_panel(PsPage& page, const intensity_data& d, float dpc);

}  // namespace talvo
