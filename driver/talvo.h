// The driver: one run from the deck to the listing, the profile file and
// the plot.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "indexing/measured_peaks.h"
#include "record/file_names.h"
#include "record/intensity_data.h"
#include "record/run_options.h"

namespace talvo {

struct RunWorkspace;   // simulation/run_workspace.h

// The exit statuses of the program.
inline constexpr int kExitDeckError = 1;   // the run ended on an error of the deck or its data
inline constexpr int kExitUsage = 2;       // bad option, unreadable deck, a structure file as deck
inline constexpr int kExitUnwritten = 3;   // an output file (or the listing) could not be written

// Runs the whole sequence on the record's units.  Every error ends here
// through the single error exit; the caller ends the process normally.
// Returns 0, kExitDeckError (the message also on standard error as one
// line) or kExitUnwritten (every file that could not be written is named
// with its cause in the listing and on standard error).
int talvo(intensity_data& d, FileNames& names);

// The plot file opened by open_plot_file gets its name when its page is
// complete (a file that cannot be written is added to d.results.unwritten);
// a plot file whose page was never finished (the run ended before the plot,
// or no plot is drawn) is removed, and an earlier file of its name is left
// as it was.  d.plot is nullptr afterwards if it was that file's stream.
void settle_plot_file(RunIo& io);

// The steps of a run that read and check the deck, in the order of the run:
// the title, the plot-file name (and, with open_plot, the plot file
// opened), lines 3 to 7, the body, the psi range, the crystal report, the
// bound of the event search (and, with measured, the measured data and the
// scale block).  before_step is called with the name of each step before
// it ("title", "plot name", "plot file", "lines 3 to 7", "body",
// "psi range", "crystal report", "search bound", "measured data").  false: the step that ended the run has printed
// why.  Not thread-safe (writes the record).
struct DeckSteps {
  bool open_plot = false;
  bool measured = false;
};
bool read_and_check_deck(intensity_data& d, FileNames& names, DeckSteps steps,
                         const std::function<void(std::string_view)>& before_step = {});

// The calculation of a deck given as text, without any file: the deck read,
// the passes with their event search and the calculated profile (d->aint),
// the listed events gathered in d->results.events; no listing (the
// record's listing d->out is `listing` afterwards), no plot, profile or
// result file, no measured data (a deck for this names none); quiet, on
// `threads` threads (0: the run's own count).  The record of the
// calculation, its arrays allocated for the caller to read; ok false with
// the message that ended the run.  workspace: what the caller's last
// calculation on this thread left (none: the calculation makes its own).
// input_dir: the folder of the deck's relative input names (the
// measured-data file of a trial deck of the refinement), empty for the
// current folder.  simd: the instruction set of the vector sums.
struct CalculatedDeck {
  bool ok = false;
  std::string message;
  std::unique_ptr<intensity_data> d;
};
CalculatedDeck calculate_deck(const std::string& deck, std::FILE* listing, int threads,
                              RunWorkspace* workspace = nullptr, SimdTarget simd = SimdTarget(),
                              const std::string& input_dir = {});

// The calculated profile of a deck given as text (calculate_deck with the
// options' thread count, instruction set and input folder, no output): its
// grid and values.  false where the deck cannot be calculated.
bool calculated_profile(const std::string& deck, const RunOptions& options, MeasuredProfile& profile);

// What a deck that is in fact a structure file is: "CIF", "mmCIF", "PDB",
// or "" for anything else (judged by the records' content, never the name).
std::string structure_file_kind(const RecordInput& in);

}  // namespace talvo
