// Where a run's output files go: the names of the deck (the plot file) and
// those derived from them (the profile file and the files beside it), inside
// the output folder of the command line when one is given.
#pragma once

#include <string>

#include "record/file_names.h"
#include "record/run_options.h"

namespace talvo {

// A 72-character name without its trailing blanks and NULs.
std::string trimmed_name(const std::string& name72);

// The path of an output file of the given name: the name itself, or its last
// component inside options.output_dir.
std::string output_path(const RunOptions& options, const std::string& name72);

// BASE of the files written beside the profile file: the profile file's path
// without its ".cal".
std::string output_base(const RunOptions& options, const FileNames& names);

}  // namespace talvo
