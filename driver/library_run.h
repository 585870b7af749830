// A run of a deck inside a calling program (the Python module): the same
// sequence as the command line, with the listing kept in memory and the
// results of the run handed back instead of only written to files.
#pragma once

#include <string>

#include "record/run_options.h"
#include "record/run_results.h"

namespace talvo {

struct LibraryRun {
  int status = 0;        // the exit status of the program for the same run
  std::string message;   // status != 0: the program's one-line message, without "talvo: "
  std::string listing;   // the whole listing
  RunResults results;    // the events, the scan, the peak table, the files written
};

// Runs the deck file deck_path, or, when deck_path is empty, the deck text
// deck_text.  The output files go where options say (output_dir); the
// scan is kept in results (options.keep_scan is set).  Nothing is printed
// on standard output; the messages of the run still go to standard error.
LibraryRun run_deck_in_memory(const std::string& deck_path, const std::string& deck_text,
                              RunOptions options);

}  // namespace talvo
