// Quantities of the primary reflection at the wavelength of a pass.
#pragma once

#include "record/intensity_data.h"
#include "simulation/geometry.h"

namespace talvo {

// Bragg angle, absorption, polarization, Lorentz factor and rocking range,
// mosaic coherence factor, extinction-limited path and the calculated
// intensity of the primary for d.lam, d.dlam; the radii of the sphere and
// of the circle its centre describes.  Fills the record's fields and the
// double-precision frame p of the pass.
void primary_quantities(intensity_data& d, const SearchFrame& f, PassFrame& p);

}  // namespace talvo
