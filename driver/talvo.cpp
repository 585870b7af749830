#include "driver/talvo.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "driver/crystal_report.h"
#include "driver/listing_tee.h"
#include "driver/read_deck.h"
#include "driver/scale_factor.h"
#include "driver/work_bound.h"
#include "indexing/index_run.h"
#include "kernel/chuk.h"
#include "plot/ps_convert.h"
#include "record/output_paths.h"
#include "simulation/profile_file.h"
#include "simulation/run_summary.h"
#include "simulation/simulate.h"
#include "util/record_layout.h"
#include "util/simd_target.h"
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

// The PDF and PNG of the plot page, when it was drawn.
void convert_plot(intensity_data& d, const FileNames& names) {
  if (!(d.options.pdf || d.options.png) || !d.results.plot_drawn) return;
  if (d.plot != nullptr) std::fflush(d.plot);
  const std::string ps = output_path(d.options, names.plotfile);
  const std::string message = convert_postscript(ps, d.options.pdf, d.options.png);
  if (!message.empty()) {
    std::fprintf(stderr, "talvo: %s\n", message.c_str());
    return;
  }
  if (d.options.pdf) d.results.files.emplace_back("pdf", std::filesystem::path(ps).replace_extension(".pdf"));
  if (d.options.png) d.results.files.emplace_back("png", std::filesystem::path(ps).replace_extension(".png"));
}

// BASE.json; BASE from the profile file's name, also where the run ended
// before naming it (then as it would have been named).
void summary(intensity_data& d, const FileNames& names, const std::string& status) {
  FileNames named = names;
  if (trimmed_name(named.calfile).empty()) {
    if (trimmed_name(named.plotfile).empty()) return;   // the deck names no file
    profile_file_name(named);
  }
  write_run_summary(d, output_base(d.options, named) + ".json", status);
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
  d.results = RunResults{};
  std::FILE* const listing = d.out;
  std::unique_ptr<ListingTee> tee;
  if (d.options.quiet || d.options.csv) {
    tee = std::make_unique<ListingTee>(d.options.quiet ? nullptr : listing);
    if (tee->file() != nullptr) d.out = tee->file();
  }
  const bool ok = run(d, names);
  // The normal end and the error exit alike release both array groups.
  release_profile_group(d);
  release_atom_group(d);
  std::fflush(d.out);
  if (d.plot != nullptr) std::fflush(d.plot);
  if (ok) convert_plot(d, names);
  if (d.options.csv) summary(d, names, ok ? "ok" : tee->last_paragraph());
  for (const std::string& path : d.results.unwritten) {
    std::fprintf(stderr, "talvo: %s cannot be written\n", path.c_str());
  }
  d.out = listing;
}

int run_command(const std::string& deck, const RunOptions& options) {
  use_simd_setting();   // TALVO_SIMD
  auto d = std::make_unique<intensity_data>();
  d->lin = 5;
  d->lout = 6;
  d->options = options;
  if (deck.empty()) {
    d->in.load_stream(stdin);
  } else if (const int err = d->in.open_file(deck); err != 0) {
    const std::string why = err == 5 ? "not a readable file, or larger than 1 GiB"
                                     : std::error_code(err, std::generic_category()).message();
    std::fprintf(stderr, "talvo: cannot read the deck %s: %s\n", deck.c_str(), why.c_str());
    return 2;
  }
  d->out = stdout;
  FileNames names;
  talvo(*d, names);
  return 0;
}

}  // namespace talvo
