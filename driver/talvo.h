// The driver: one run from the deck to the listing, the profile file and
// the plot.
#pragma once

#include <string>

#include "record/file_names.h"
#include "record/intensity_data.h"
#include "record/run_options.h"

namespace talvo {

// Runs the whole sequence on the record's units.  Every error ends here
// through the single error exit; the caller ends the process normally.
void talvo(intensity_data& d, FileNames& names);

// Runs the deck file deck (standard input when empty) with the listing on
// standard output.  Returns the exit status: 0 when the run ended (also
// through the error exit), 2 when the deck file cannot be read (one line on
// standard error).
int run_command(const std::string& deck, const RunOptions& options);

}  // namespace talvo
