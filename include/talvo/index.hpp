// The peaks of a measured scan found and indexed by the events of the
// deck's calculated scan, as a run does after its listing.
#pragma once

#include <string>

#include "talvo/deck.hpp"
#include "talvo/run.hpp"

namespace talvo {

struct ScanIndexing {
  std::string peaks_table;   // CSV: one row a peak, with the event it is given to
  std::string indexing;      // JSON: the offset fit, refinement and verdicts (BASE.json's "peak_indexing")
};

// The deck must name a measured-data file.  No file is written unless
// settings ask for it (settings.write_files, settings.tables).  Throws
// Error: ExitStatus::deck_error for a deck without a measured scan.
ScanIndexing index_scan(const Deck& deck, RunSettings settings);

}  // namespace talvo
