// Deck line 4: the radiation, and the wavelength band derived from it.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// Decodes d.radline into the radiation fields; false after a read error
// (the message is printed).
bool decode_radiation(intensity_data& d);

// The relative width of a monochromated line, once the divergence of deck
// line 5 is known.
void monochromator_width(intensity_data& d);

// lam, dlam, the half widths and the wavelength band.
void wavelength_band(intensity_data& d);

}  // namespace talvo
