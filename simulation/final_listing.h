// The end of the simulation: comparison and extremes, scan parameters, the
// profile file, and the plot or the reason why there is none.
#pragma once

#include "record/intensity_data.h"
#include "record/file_names.h"

namespace talvo {

// Writes the final listing and the profile file; names the profile file
// first.  Returns true when the plot is to be drawn (at least one event in
// the profile and a calculated profile that is not flat); its count has
// then been printed, otherwise the no-plot message.
bool final_listing(intensity_data& d, FileNames& names);

}  // namespace talvo
