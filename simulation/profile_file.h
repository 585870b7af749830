// The profile file: psi, the calculated and, where measured, the measured
// intensity of every grid point.
#pragma once

#include <string>

#include "record/intensity_data.h"
#include "record/file_names.h"

namespace talvo {

// The name of the profile file from the scan-file name (its last 4
// characters replaced by ".cal") or, without a scan file, from the
// plot-file name (its last 3 characters replaced).  The source name is
// left-adjusted in its buffer; a name shorter than its cut is kept
// whole.  Sets names.calfile (72 characters, blank-padded).
void profile_file_name(FileNames& names);

// The records of the profile file, one per grid point; negative calculated
// values are set to 0 in d.aint first.
std::string profile_records(intensity_data& d);

// Creates (or replaces) the profile file names.calfile and writes it.  A
// file that cannot be created is reported in the listing; the run goes on.
// The file gets its name only when complete; a failed one is added to
// d.results.unwritten with its cause.
void write_profile_file(intensity_data& d, const FileNames& names);

}  // namespace talvo
