// The simulation of a run: the wavelength passes with the event search,
// the calculated psi-scan, the listing of the events and the results, and
// the profile file.
#pragma once

#include "record/intensity_data.h"
#include "record/file_names.h"

namespace talvo {

// Runs after the crystal report and the scale block: one pass (single
// line, neutrons) or two (K-alpha1, then K-alpha2 of a doublet), the final
// profile, the final listing, the profile file, the plot or the no-plot
// message, and the final timing report.  false: the run ends through the
// error exit (the message has been printed and d.errflag is 1).
bool simulate(intensity_data& d, FileNames& names);

// The passes and the final profile alone, as simulate computes them, with
// no listing of the passes' events or of the whole run, no profile file,
// no plot and no result file (the listed events are gathered when
// d.options.csv is set).  false: as simulate.
bool calculate_scan(intensity_data& d);

}  // namespace talvo
