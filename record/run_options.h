// What the command line asks of a run beyond the deck: where the output
// files go and which files besides the listing, the profile file and the
// plot are written.  The defaults give the run of a bare deck on standard
// input.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "util/simd_target.h"

namespace talvo {

struct RunOptions {
  std::string output_dir;   // folder of the plot, profile and other output files; empty: as named
  bool quiet = false;       // no listing on standard output
  bool csv = false;         // BASE.events.csv, BASE.scan.csv and BASE.json beside the profile file
  bool pdf = false;         // the plot pages also as PDF
  bool png = false;         // the plot pages also as PNG
  bool peaks = true;        // index the peaks of a measured scan (BASE.peaks.*)
  bool html = false;        // BASE.html: the interactive page of the run
  bool keep_scan = false;   // the scan also kept in the run's results (the Python module)
  // false: no file at all is written or created (no plot, profile, CSV,
  // JSON, peak or HTML file, no lock); what the run gathers for its results
  // (events, scan, summary text, peak table) is made all the same and the
  // list of files written stays empty.
  bool write_files = true;
  int threads = 0;          // threads of the event search; 0: TALVO_THREADS or every core
  std::string input_dir;    // folder of the deck's relative input names; empty: the current folder
  bool refine_wavelength = false;   // the peak indexing refines the wavelength (--refine)
  bool refine_cell = false;         // ... and the free lattice parameters
  // The run takes the lock of its output base (BASE.lock) before it writes,
  // and is refused while another run holds it (the Python module).
  bool lock_outputs = false;
  // Asked now and then by the thread that runs the deck (between blocks of
  // the event search, after the peak indexing); true ends the run as
  // interrupted.  Empty: never.
  std::function<bool()> stop_requested;
  // The stream of the run's lines for the user (warnings, why it ended,
  // the peak indexing's line): standard error but for a caller that keeps them.
  std::FILE* messages = stderr;
  bool keep_html = false;   // the interactive page also kept as text in the results (no file)
  bool refine_asked = false;        // --refine given (the offset alone included)
  // --dynamical: the psi-scan of a perfect crystal from the N-beam dynamical
  // theory (BASE.dynamical.csv, BASE.dynamical_beams.csv) besides the run.
  bool dynamical = false;
  bool surface_given = false;       // --surface H K L: the entrance surface; default the primary's planes
  std::array<int, 3> surface{};
  double thickness_um = 0.0;        // --thickness MICRONS: a plate; 0: a semi-infinite crystal
  // --azimuthal-reference H K L: the reference direction psi is counted
  // from (reciprocal-lattice components, its part normal to the primary),
  // in place of the simulation's own choice; checked before the run.
  std::optional<std::array<double, 3>> azimuthal_reference;
  SimdTarget simd;                  // the instruction set of the vector code; default: the best
};

}  // namespace talvo
