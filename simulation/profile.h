// The calculated psi-scan: the profiles of the events on the grid
// psi_j = psia + j / zsw, the extremes, and the comparison with a measured
// scan.
#pragma once

#include "record/intensity_data.h"
#include "simulation/event_intensity.h"

namespace talvo {

// Adds the profiles of both positions of an event (first psi1, then psi2)
// to d.aint, each only when its peak intensity exceeds 0.01 drumin; counts
// them in d.nev_plot.  halfw is half the psi distance of the positions.
void add_event_profile(intensity_data& d, const EventIntensity& v, float halfw, float psi1,
                       float psi2);

// After the last pass: adds the primary intensity to every point, finds
// the extremes and, with a measured scan, the psi deviation by trial shifts.
void final_profile(intensity_data& d);

}  // namespace talvo
