// BASE.json (--csv): a summary of the run in JSON.  The inputs echoed
// (title, radiation, wavelengths, cell, space group, primary reflection,
// psi range), the primary quantities, the extremes of the calculated (and
// measured) scan, the psi deviation, the counts of events, the files
// written and how the run ended.
#pragma once

#include <string>

#include "record/intensity_data.h"

namespace talvo {

// The JSON text; status: "ok" or the message that ended the run.
std::string run_summary_json(const intensity_data& d, const std::string& status);

// Writes the summary to path and adds it to d.results.files (the summary
// names itself), or to d.results.unwritten.
void write_run_summary(intensity_data& d, const std::string& path, const std::string& status);

}  // namespace talvo
