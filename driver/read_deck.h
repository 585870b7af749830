// The input deck, read front to back once.
#pragma once

#include "record/intensity_data.h"
#include "driver/talvo.h"

namespace talvo {

// Deck lines 1 and 2: the title (echoed) and the plot-file name.
bool read_title_and_plot_name(intensity_data& d, FileNames& names);
// The same in two steps: the title (echoed), then the plot-file name.
bool read_title(intensity_data& d);
bool read_plot_name(intensity_data& d, FileNames& names);
// Opens the plot file named on deck line 2 (created or replaced).
bool open_plot_file(intensity_data& d, const FileNames& names);
// Deck lines 3 to 7 with the radiation and the psi-range check.
bool read_lines_3_to_7(intensity_data& d);
// Everything after line 7: the atom group, symmetry, chemical symbols,
// atoms, primary reflection, UB matrix, scan-file name and the profile
// group with the wavelength band.
bool read_deck_body(intensity_data& d, FileNames& names);

// The profile runs from psia up to psie: an end so far below the start that
// the scan has not a single step (nstep < 0, empty profile arrays) leaves
// nothing any later step can use.  false with the message.  (An end below
// the start by less than half a step, or zsw = 0, gives the one step at
// psia.)
bool psi_range_ordered(const intensity_data& d);

void release_atom_group(intensity_data& d);
void release_profile_group(intensity_data& d);

}  // namespace talvo
