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

// A JSON string of text (valid UTF-8, quotes, backslashes and control
// characters escaped), as the summary writes its strings.
std::string json_string(const std::string& text);

// Writes the summary to path, complete or not at all; the summary names
// itself among the files written.  0 or the error number, for
// note_output_file (the caller adds it to d.results.files as "json").
// text, when given, receives the summary as written.
int write_run_summary(const intensity_data& d, const std::string& path, const std::string& status,
                      std::string* text = nullptr);

}  // namespace talvo
