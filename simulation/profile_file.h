// The profile file: psi, the calculated and, where measured, the measured
// intensity of every grid point.
#pragma once

#include <span>
#include <string>

#include "record/intensity_data.h"
#include "record/file_names.h"
#include "record/run_results.h"

namespace talvo {

// The name of the profile file from the scan-file name (its last 4
// characters replaced by ".cal") or, without a scan file, from the
// plot-file name (its last 3 characters replaced).  The source name is
// left-adjusted in its buffer; a name shorter than its cut is kept
// whole.  Sets names.calfile (72 characters, blank-padded).
void profile_file_name(FileNames& names);

// The last grid point of the profile file: nstep, or less where d.aint or
// d.aintm ends.
long profile_file_last_step(const intensity_data& d);

// Sets the negative calculated values of the grid points 0 ... last of
// aint to 0: the profile file and the plot show none.  Pure.
void clear_negative_values(std::span<float> aint, long last);

// The records of the profile file, one per grid point up to
// profile_file_last_step (negative calculated values as 0).
std::string profile_records(const intensity_data& d);

// Creates (or replaces) the profile file names.calfile and writes it.  A
// file that cannot be created is reported in the listing; the run goes on.
// The file gets its name only when complete; it is added to results.files,
// or a failed one to results.unwritten with its cause.
void write_profile_file(const intensity_data& d, const FileNames& names, RunResults& results);

}  // namespace talvo
