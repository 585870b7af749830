// The run's input and output besides the listing: the deck and the
// measured-data file being read with the status of the last read, the
// command line's requests; the plot and profile files being written, the
// error flag and what the run gathers for its results.  Parts of the run
// record (record/intensity_data.h): a routine that only reads input, or
// only reports and keeps results, takes these parts instead of the record.
#pragma once

#include <cstdio>
#include <memory>

#include "record/listing.h"
#include "record/run_options.h"
#include "record/run_results.h"
#include "util/output_file.h"
#include "util/record_input.h"

namespace talvo {

struct RunInput {
  RecordInput in;        // the deck (unit 5)
  RecordInput scan;      // unit 11, the measured-data file
  int ios = 0;           // status of the last deck read or file opening
  RunOptions options;    // the command line's requests beyond the deck
};

struct RunOutput {
  std::FILE* plot = nullptr;     // unit 7, the PostScript plot file
  // The plot file of the deck while it is written (d.plot is its stream):
  // it gets its name when the page is complete (plot_finished) and the run
  // commits it; otherwise it is discarded and no file is left.
  std::shared_ptr<OutputFile> plot_file;
  bool plot_finished = false;
  std::FILE* calout = nullptr;   // unit 12, the profile file
  int errflag = 0;       // 1: a routine has printed its message, end the run
  RunResults results;    // gathered for the machine-readable results
};

// The listing, the input and the output of a run together: what a routine
// takes that reads, reports and keeps results but touches no value of the
// crystal or the simulation.
struct RunIo : Listing, RunInput, RunOutput {};

}  // namespace talvo
