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

  // --- bounds of storage and work ---------------------------------------------
  // Bytes the two array groups may take together, below the machine's own
  // bound (driver/read_deck.cpp), and structure-factor terms of the event
  // search, below the program's own bound (driver/work_bound.h); 0: those
  // bounds alone.  A caller that runs many decks in one process (the fuzz
  // targets) sets them lower.
  double array_limit = 0;
  double work_limit = 0;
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
