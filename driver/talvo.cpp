#include "driver/talvo.h"

#include <cstdio>
#include <memory>

#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/scale_factor.h"
#include "driver/work_bound.h"
#include "indexing/index_run.h"
#include "kernel/chuk.h"
#include "simulation/simulate.h"
#include "util/record_layout.h"
#include "record/zeit.h"

namespace talvo {

namespace {

void banner(intensity_data& d) {
  static const Layout lay{
      "30X,'****  TALVO-99  ****',/,22X,'multiple diffraction in psi-scans: the TALVO authors',/"};
  write_records(d.out, lay, {});
}

// The whole run, from the banner to the final timing report.  false: the run ends through the
// error exit (the message has been printed).
bool run(intensity_data& d, FileNames& names) {
  chuk1(d);   // the extinction table, before anything is printed
  banner(d);
  zeit(d);
  if (!read_title_and_plot_name(d, names)) return false;
  if (!open_plot_file(d, names)) return false;
  if (!read_lines_3_to_7(d)) return false;
  if (!read_deck_body(d, names)) return false;
  if (!crystal_report(d)) return false;
  if (!search_within_bounds(d)) return false;
  if (!measured_data_and_scale(d, names)) return false;
  if (!simulate(d, names)) return false;
  // The indexing of the measured peaks, after the listing and the plot.
  if (d.has_scan == 1 && d.options.peaks) index_measured_peaks(d, names);
  return true;
}

}  // namespace

void talvo(intensity_data& d, FileNames& names) {
  d.fprim = 0;
  d.errflag = 0;
  d.zeit_started = 0;
  d.nev_plot = 0;
  d.thsum = 0;
  d.iprim_obs = 0;
  d.sig_iprim_obs = 0;
  run(d, names);
  // The normal end and the error exit alike release both array groups.
  release_profile_group(d);
  release_atom_group(d);
  std::fflush(d.out);
  if (d.plot != nullptr) std::fflush(d.plot);
}

void run_from_standard_streams() {
  auto d = std::make_unique<intensity_data>();
  d->lin = 5;
  d->lout = 6;
  d->in.load_stream(stdin);
  d->out = stdout;
  FileNames names;
  talvo(*d, names);
}

}  // namespace talvo
