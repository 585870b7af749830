// The simulation of a run: the wavelength passes with the event search,
// the calculated psi-scan, the listing of the events and the results, and
// the profile file.
#pragma once

#include <vector>

#include "record/intensity_data.h"
#include "record/file_names.h"
#include "simulation/event_visitor.h"
#include "simulation/geometry.h"
#include "simulation/structure_factor_cache.h"
#include "simulation/work_clock.h"
#include "util/thread_pool.h"

namespace talvo {

// What a simulation hands on to the indexing of the measured peaks and to
// the benchmark.  ok false: the run ends through the error exit (the
// message has been printed and d.errflag is 1).
struct SimulationResult {
  bool ok = false;
  // The listed positions of every pass within 5 degrees of the range, as
  // each pass left them (the event table is overwritten by the next pass).
  std::vector<PassEvent> pass_events;
  // The measured (aintm) and calculated (aint) profiles as the final
  // listing saw them, before the plot turns them into plot coordinates;
  // kept only when the run has a measured scan and d.options.peaks is set.
  std::vector<float> measured;
  std::vector<float> calculated;
  SimulationWork work;   // work counts and phase times of the passes
};

// Runs after the crystal report and the scale block: one pass (single
// line, neutrons) or two (K-alpha1, then K-alpha2 of a doublet), the final
// profile, the final listing, the profile file, the plot or the no-plot
// message, and the final timing report.  workspace: the storage and memos
// kept from the caller's last run on this thread (none: the run makes its
// own, simulation/run_workspace.h).
SimulationResult simulate(intensity_data& d, FileNames& names, RunWorkspace* workspace = nullptr);

// The passes and the final profile alone, as simulate computes them, with
// no listing of the passes' events or of the whole run, no profile file,
// no plot and no result file (the listed events are gathered when
// d.options.csv is set); the result has no profiles.  ok false: as
// simulate.
SimulationResult calculate_scan(intensity_data& d, RunWorkspace* workspace = nullptr);

// The wavelength passes of a run: two for a tube's K-alpha doublet or a
// doublet given on the line (radtype 0), K-alpha1 then K-alpha2; one for a
// monochromated or neutron line.  Pure; safe from any thread.
int pass_count(int radtype);

// The factor of the incident intensity of a pass: the line's weight w
// times i0 and the cross-section, per steradian of the detector.  Pure;
// safe from any thread.
float incident_factor(float w, float i0, float xsect);

// Begins wavelength pass `pass` (0 or 1) on the record: its number, its
// wavelength and relative width (pass 1: the second line of the doublet),
// and the frame of the pass in the frame of the run (d.pass_frame: the
// incident factor i0fac of its line and primary_quantities).  false
// when the pass has no meaning (a mosaic block of no size, no wavelength)
// or its primary intensities are beyond the range of the reals: the
// message is printed and d.errflag is 1.  The event search of the pass
// follows (event_search; with a visitor for a count of the positions).
// Not thread-safe (writes the record).
bool begin_pass(intensity_data& d, int pass, const SearchFrame& frame);

}  // namespace talvo
