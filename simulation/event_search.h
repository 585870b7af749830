// The search of all multiple-diffraction events of a 360-degree psi
// rotation at the wavelength of a pass.
#pragma once

#include "record/intensity_data.h"
#include "simulation/geometry.h"
#include "simulation/structure_factor_cache.h"

namespace talvo {

// Capacity of the event table.
constexpr int kEventTableSize = 600;

// Visits every index triple within reach of the sphere, finds the events,
// computes their intensities, stores the positions near the scan range in
// d.evtab and adds the profiles to d.aint.  Sets hmax, kmax, lmax, nev360,
// nlist, nrange.  false: the run ends (structure-factor error, or more
// than 600 listed positions; the message is printed).
bool event_search(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                  StructureFactorCache& cache);

// The index limits of the pass: INT(2 k0 a) and so on.
void index_limits(intensity_data& d);

}  // namespace talvo
