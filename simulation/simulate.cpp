#include "simulation/simulate.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "record/messages.h"
#include "record/output_paths.h"
#include "plot/uplot.h"
#include "simulation/event_search.h"
#include "simulation/final_listing.h"
#include "simulation/geometry.h"
#include "simulation/pass_listing.h"
#include "simulation/primary_quantities.h"
#include "simulation/profile.h"
#include "simulation/results_csv.h"
#include "simulation/run_workspace.h"
#include "simulation/structure_factor_cache.h"
#include "simulation/work_clock.h"
#include "util/all_finite.h"
#include "util/photon_energy.h"
#include "record/zeit.h"
#include "util/progress.h"
#include "util/thread_count.h"
#include "util/thread_pool.h"

namespace talvo {

namespace {

// Values without which the passes have no meaning: a mosaic block of no
// size has no path length and no coherence factor, a wavelength of zero no
// Ewald sphere.
bool usable(intensity_data& d) {
  if (!(d.tbar > 0)) {
    deck_message(d, "the mosaic block radius must be positive: check the fifth line of the "
                    "input-file");
    d.errflag = 1;
    return false;
  }
  if (!(d.lam > 0) || !(d.dlam >= 0 && d.dlam < 2)) {
    deck_message(d, "the wavelength and its relative width must be positive: check the fourth "
                    "line of the input-file");
    d.errflag = 1;
    return false;
  }
  return true;
}

// Intensities beyond the range of the reals end the run: the message and
// errflag; false for the caller to pass on.
bool beyond_range(intensity_data& d) {
  intensities_beyond_range(d);
  d.errflag = 1;
  return false;
}

bool primary_finite(const PassFrame& p) {
  return all_finite({p.thpdeg, p.iprim, p.lorp, p.absp, p.i0fac, p.qfac, p.yprim}) &&
         all_finite({p.ang_lo, p.ang_hi});
}

// Between the event search and the pass listing.
void pass_statistics(intensity_data& d) {
  d.thsum = d.thsum + d.pass_frame.thpdeg;
  if (d.phip > kPiF) d.phip = d.phip - kTwoPiF;
  if (d.radtype == 0) {
    d.iprim_obs = d.wfrac * d.iprim_obs;
    d.sig_iprim_obs = d.wfrac * d.sig_iprim_obs;
    d.wfrac = 0.5f;
  }
}

// The stored positions of this pass (within 5 degrees of the range), kept
// for the peak indexing.
void keep_pass_events(const intensity_data& d, std::vector<PassEvent>& kept) {
  const auto n = static_cast<std::size_t>(std::clamp(d.nlist, 0, static_cast<int>(d.evtab.size())));
  const int number = d.pass == 0 ? 1 : 2;
  const float energy = d.radtype == 3 ? std::nanf("") : listed_energy_kev(d.lam);
  for (std::size_t m = 0; m < n; ++m) kept.push_back({d.evtab[m], number, d.lam, energy});
}

// The wavelength passes and the final profile, without any file; with
// listing false no pass listing is written (the event table is sorted all
// the same).  The listed positions of the passes go to `kept`,
// the work counts and phase times to `work`.
bool passes(intensity_data& d, bool listing, std::vector<PassEvent>& kept, SimulationWork& work,
            RunWorkspace* workspace) {
  auto t0 = WorkClock::now();
  SearchFrame frame;
  reference_direction(d, frame);
  d.iprim_sum = 0;
  d.wfrac = 0.666666687f;
  std::unique_ptr<RunWorkspace> own;
  if (workspace == nullptr) {
    own = std::make_unique<RunWorkspace>();
    workspace = own.get();
  }
  StructureFactorCache cache;
  ThreadPool pool(d.options.threads > 0 ? d.options.threads : run_thread_count());
  Progress progress;
  work.t_primary += seconds_since(t0);

  const int npass = pass_count(d.radtype);
  for (int number = 0; number < npass; ++number) {
    t0 = WorkClock::now();
    const bool begun = begin_pass(d, number, frame);
    work.t_primary += seconds_since(t0);
    if (!begun) return false;
    const bool searched = event_search(d, frame, cache, *workspace, work, &pool, &progress);
    progress.clear();
    if (!searched) return false;
    t0 = WorkClock::now();
    pass_statistics(d);
    sort_pass_events(d, d, d);
    if (listing) pass_listing(d, d.pass_frame);
    keep_pass_events(d, kept);
    if (d.options.csv || d.options.html || d.options.keep_scan) {
      d.results.events_found += d.nev360;
      const std::vector<ListedEvent> rows = listed_events(d);
      d.results.events.insert(d.results.events.end(), rows.begin(), rows.end());
    }
    work.t_output += seconds_since(t0);
    zeit(d);
    if (number == 0) {
      d.nev_list = d.nlist;
      d.nev_range = d.nrange;
    }
    d.iprim_sum = d.iprim_sum + d.pass_frame.iprim;
  }
  d.pass = 2;   // after the passes

  t0 = WorkClock::now();
  final_profile(d, d, d);
  if (!std::isfinite(d.imax_calc) || !std::isfinite(d.iprim_sum)) {
    return beyond_range(d);
  }
  work.t_output += seconds_since(t0);
  return true;
}

}  // namespace

int pass_count(int radtype) { return radtype > 0 ? 1 : 2; }

float incident_factor(float w, float i0, float xsect) { return ((w * i0) * xsect) * 3282.8064f; }

bool begin_pass(intensity_data& d, int pass, const SearchFrame& frame) {
  d.pass = pass;
  if (pass == 1) {
    d.lam = d.lam2;
    d.dlam = d.dlam2;
  }
  d.pass_frame = PassFrame{};
  d.pass_frame.i0fac = incident_factor(pass == 0 ? d.w1 : d.w2, d.i0, d.xsect);
  if (!usable(d)) return false;
  d.pass_frame = primary_quantities(d, frame, d.pass_frame.i0fac);
  if (!primary_finite(d.pass_frame)) return beyond_range(d);
  return true;
}

SimulationResult calculate_scan(intensity_data& d, RunWorkspace* workspace) {
  SimulationResult r;
  r.ok = passes(d, false, r.pass_events, r.work, workspace);
  d.psid = 0;
  return r;
}

SimulationResult simulate(intensity_data& d, FileNames& names, RunWorkspace* workspace) {
  SimulationResult r;
  if (!passes(d, true, r.pass_events, r.work, workspace)) return r;
  auto t0 = WorkClock::now();
  const bool draw = final_listing(d, names);
  d.results.plot_drawn = draw;
  if (d.options.csv && d.options.write_files) {
    for (const OutputOutcome& o : write_results_csv(d, output_base(d.options, names))) {
      note_output_file(d.results, o);
    }
  }
  if (d.options.html || d.options.keep_scan || d.options.dynamical) d.results.scan = scan_arrays(d);
  r.work.t_output += seconds_since(t0);
  // The plot turns both profiles into plot coordinates.
  if (d.has_scan == 1 && d.options.peaks) {
    r.measured = d.aintm;
    r.calculated = d.aint;
  }
  // The psi-scan page, as the last output of the run.
  if (draw) {
    t0 = WorkClock::now();
    uplot(d);
    r.work.t_plot += seconds_since(t0);
  }
  zeit(d);
  d.psid = 0;
  r.ok = true;
  return r;
}

}  // namespace talvo
