// The peak indexing of a run with a measured scan: after the final listing,
// the measured profile and the listed events of the run record are indexed
// and BASE.peaks.txt, BASE.peaks.csv and the page BASE.peaks.ps are written
// beside the profile file.  One line on standard error names the files and,
// where there was nothing to index, says why.  The listing is not touched.
#pragma once

#include <cstdio>
#include <string>

#include "indexing/peak_page.h"
#include "indexing/refinement.h"
#include "record/file_names.h"
#include "record/intensity_data.h"
#include "record/run_results.h"
#include "simulation/simulate.h"

namespace talvo {

// The heading of the peak page from the run record: the deck's own first
// line (the record's title is replaced in the listing when the primary is
// strong) and the primary reflection.
PeakPageHeading peak_page_heading(const intensity_data& d);

// Runs when d.has_scan == 1 and d.options.peaks, on what simulate handed
// on (the listed events and the two profiles); returns the line written
// to `messages` (standard error unless given).  The JSON of the indexing,
// the table of BASE.peaks.csv and the files written or not go to
// `results` (the run's d.results).  With `calculate`, the refinement fits
// the measured points by the profiles of trial decks.
std::string index_measured_peaks(const intensity_data& d, const SimulationResult& simulation,
                                 const FileNames& names, RunResults& results,
                                 std::FILE* messages = stderr, const DeckProfile& calculate = {});

}  // namespace talvo
