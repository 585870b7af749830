// Quantities of the primary reflection at the wavelength of a pass.
#pragma once

#include "record/intensity_data.h"
#include "simulation/geometry.h"

namespace talvo {

// The frame of a pass at the wavelength d.lam and relative width d.dlam:
// the sphere (simulation/geometry.h: sphere_of_pass), the primary's Bragg
// angle, absorption, polarization, Lorentz factor and rocking range, the
// mosaic coherence factor, extinction-limited path and calculated
// intensity for the incident factor i0fac, and the operative reflections.
// Pure: reads the record, changes nothing.
PassFrame primary_quantities(const intensity_data& d, const SearchFrame& f, float i0fac);

}  // namespace talvo
