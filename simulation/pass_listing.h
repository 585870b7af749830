// The listing of one wavelength pass: simulation parameters, the primary
// reflection, the events sorted by psi and the event statistics.
#pragma once

#include "record/intensity_data.h"
#include "simulation/geometry.h"

namespace talvo {

// After the event search of a pass: the event table sorted by psi
// (stable) and, in the first pass, the plot fields in profile.evplot
// (nothing when no events are listed, deck.drumin <= 0).
void sort_pass_events(SearchValues& search, ProfileValues& profile, const DeckAsRead& deck);

// The listing of a pass, after sort_pass_events: its parameters, the
// primary reflection, the listed events in the order of psi and the
// counts.
void pass_listing(const intensity_data& d, const PassFrame& p);

// The label of an event position: "i-o" for the first, "o-i" for the second.
const char* direction_label(float pos);

// A phase in degrees as listed: 57.2957802 phi, minus 360 above 180.
float listed_phase(float phi);

}  // namespace talvo
