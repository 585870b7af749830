// The driver: one run from the deck to the listing, the profile file and
// the plot.
#pragma once

#include <string>

#include "record/file_names.h"
#include "record/intensity_data.h"

namespace talvo {

// Runs the whole sequence on the record's units.  Every error ends here
// through the single error exit; the caller ends the process normally.
void talvo(intensity_data& d, FileNames& names);

// Sets up the units on standard input and output and runs talvo.
void run_from_standard_streams();

}  // namespace talvo
