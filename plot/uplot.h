// The one-page PostScript plot of a run: title, a block with the run
// parameters, the calculated and the measured psi-scan, and the psi-lambda
// diagram of the listed multiple-diffraction events, with its legend.
#pragma once

#include "record/intensity_data.h"
#include "record/zeit.h"

namespace talvo {

// Draws the whole plot file, from the prolog to its end (d.plot is closed
// and set to nullptr).  Called once, after the final listing and the
// profile file, when there is at least one event above drumin001 and
// imax_calc > imin_calc (so also psie > psia and zsw > 0).
//
// Reads: title, anode, radtype, has_scan, hp kp lp, thsum (mean Bragg angle
// of the lines, degrees), fprim, phideg, psia, psie, zsw, nstep, aint,
// aintm, ishift, div_par, div_norm, rblock, mosaic, nnn, drumin, drumin001,
// pltmax, psid, lammin, lammax, hw1, hw2, imax_calc, imin_calc, iprim_sum,
// imax_obs, imin_obs, iprim_obs, evplot (nev_list entries), nev_range.
// Overwrites aint and aintm with plot coordinates; when pltmax > 0 both
// profiles are drawn up to pltmax (imax_calc and imax_obs stay the extremes
// of the profiles).  A label too large for its field is reported on the
// listing (d.out).
void uplot(intensity_data& d);

// The same with the date and time of the plot given.
void uplot_at(intensity_data& d, const ClockReading& now);

}  // namespace talvo
