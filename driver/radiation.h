// Deck line 4: the radiation, and the wavelength band derived from it.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// Decodes deck.radline into the radiation fields of the deck; false after
// a read error (the message is printed on the listing).
bool decode_radiation(DeckAsRead& deck, const Listing& listing);

// The relative width dlam1 of the line once the divergence of deck line 5
// is known: for a monochromated line the Darwin width and the spread of the
// divergence combined, otherwise dlam1 as decoded.  Pure; safe from any
// thread.
float monochromator_width(const DeckAsRead& d);

// The wavelength and relative width of the first pass, the half widths of
// the lines (0 for a single line) and the band lammin ... lammax of the run.
struct WavelengthBand {
  float lam = 0, dlam = 0;
  float hw1 = 0, hw2 = 0;
  float lammin = 0, lammax = 0;
};

// The band of the decoded radiation (lam1, dlam1, lam2, dlam2).  Pure;
// safe from any thread.
WavelengthBand wavelength_band(const DeckAsRead& d);

}  // namespace talvo
